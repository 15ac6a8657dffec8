// Bad input through the built recaster, one table row per case: truncated,
// oversized, empty, garbage and wrong-kind files for every input format,
// unreadable inputs and unwritable outputs. Every row pins the exit status
// and the end of the error trail, checks that no signal ended the process
// (except where an over-long signature ends it on purpose) and that nothing
// in the working folder changed besides the named output.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "containerBlock.h"
#include "lbRsa.h"
#include "testKeys.h"
#include "testSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

// ---- Expected trail steps ("function|message"), innermost first ------------

const std::string BOOLEAN = "Boolean return value failed.";
const std::string CONTINUE = "Unable to continue from previous error";
const std::string RUN = "virtual bool recaster::Main::Run(int, char**)";
const std::string CONVERT_KEY = "bool recaster::converter::ConvertKey(const string&, const string&)";
const std::string CONVERT_SIG = "bool recaster::converter::ConvertSig(const string&, const string&)";
const std::string FROM_BIN = "bool recaster::converter::ConvertFromBIN(const string&, const string&)";
const std::string FROM_PEM = "bool recaster::converter::ConvertFromPEM(const string&, const string&)";
const std::string FROM_MF = "bool recaster::converter::ConvertFromMF(const string&, const string&)";
const std::string WRITE_PUBLIC =
    "bool recaster::converter::write_markforge_public_key(const string&, std::string, std::string)";
const std::string WRITE_PRIVATE =
    "bool recaster::converter::write_markforge_private_key(const string&, std::string, std::string, std::string, "
    "std::string, std::string)";
const std::string SIG_FROM_BIN = "bool recaster::converter::ConvertSigFromBin(const string&, const string&)";
const std::string SIG_FROM_MF = "bool recaster::converter::ConvertSigFromMF(const string&, const string&)";
const std::string SIG_FROM_DER = "bool recaster::converter::ConvertSigFromDER(const string&, const string&)";
const std::string CREATE_FROM_FILE =
    "bool markforge::header::CreateFromFilePath(const string&, std::ifstream&, uint32_t)";

std::string Step(const std::string& function, const std::string& message)
{
    return function + "|" + message;
}

Lines Then(Lines head, const Lines& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// How every failed key or signature conversion ends.
const Lines KEY_TAIL{Step(CONVERT_KEY, BOOLEAN), Step(RUN, BOOLEAN)};
const Lines SIG_TAIL{Step(CONVERT_SIG, BOOLEAN), Step(RUN, BOOLEAN)};

Lines KeyFailure(const std::string& function, const std::string& message)
{
    return Then({Step(function, message)}, KEY_TAIL);
}

Lines SigFailure(const std::string& function, const std::string& message)
{
    return Then({Step(function, message)}, SIG_TAIL);
}

Lines HeaderFailure(const std::string& message)
{
    return Then({Step(CREATE_FROM_FILE, message), Step(SIG_FROM_MF, BOOLEAN)}, SIG_TAIL);
}

// A writer that failed after ConvertFromPEM took its result as done: the
// run stops at its next step.
Lines WriterFailure(const std::string& writer)
{
    return {Step(writer, BOOLEAN), Step(RUN, CONTINUE)};
}

// The trail dump on standard error as "function|message" steps; several
// messages of one step are joined with '|'.
Lines TrailSteps(const std::string& err)
{
    const std::string heading = "Error trail (innermost failure first):\n";
    Lines steps;
    const size_t start = err.find(heading);
    if (start == std::string::npos) return steps;
    std::istringstream in(err.substr(start + heading.size()));
    static const std::regex stepLine(R"(#\d+  (.*))");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_match(line, match, stepLine)) {
            steps.push_back(match[1].str());
        } else if (!steps.empty() && line.rfind("    ", 0) == 0 && line.rfind("    at ", 0) != 0 &&
                   line.rfind("    opened at ", 0) != 0) {
            steps.back() += "|" + line.substr(4);
        }
    }
    return steps;
}

// ---- Inputs --------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

std::string AsText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Pseudo-random bytes, the same on every run. No byte is 0xDE, so garbage
// never holds the header's first canary.
std::string Garbage(size_t size, uint32_t seed)
{
    std::string out(size, '\0');
    uint32_t state = seed;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint8_t byte = static_cast<uint8_t>(state >> 24);
        c = static_cast<char>(byte == 0xDE ? 0x5D : byte);
    }
    return out;
}

std::string Truncated(const std::string& text)
{
    return text.substr(0, text.size() / 2);
}

std::string Der(uint8_t tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string length;
        for (size_t rest = n; rest; rest >>= 8) length.insert(length.begin(), static_cast<char>(rest & 0xFF));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + content;
}

// Every file a row can start from, made once per test program.
struct Inputs {
    std::map<std::string, std::string> files;

    Inputs()
    {
        files["empty"] = "";
        files["garbage"] = Garbage(300, 1);
        files["garbage 70 KiB"] = Garbage(70 * 1024, 2);
        files["garbage 1 MiB"] = Garbage(1024 * 1024, 3);
        MakeKeys();
        MakeSignatures();
    }

    const std::string& operator[](const std::string& name) const { return files.at(name); }

private:
    void MakeKeys()
    {
        testsupport::TestRsaKey key;
        std::string error;
        if (!testsupport::MakeRsaKey(keyDir.path(), "rsa", 1024, key, error)) throw std::runtime_error(error);
        files["private pem"] = testsupport::ReadFile(key.privatePem);
        files["public pem"] = testsupport::ReadFile(key.publicPem);
        files["markforge private key"] = testsupport::ReadFile(key.keyFile);
        const std::string publicKeyFile = keyDir.file("public.mfkey");
        lbRsa rsa;
        if (!rsa.MakeKeyFromExps(key.n, key.e, "", "", "") || !rsa.WriteKeyToDisk(publicKeyFile))
            throw std::runtime_error("lbRsa could not write the public key file");
        rsa.Close();
        files["markforge public key"] = testsupport::ReadFile(publicKeyFile);
        files["raw key"] = AsText(testsupport::FromHex(key.n));

        const std::string encrypted = keyDir.file("encrypted.pem");
        testsupport::Openssl({"pkey", "-in", key.privatePem, "-aes256", "-passout", "pass:secret", "-out", encrypted});
        files["encrypted pem"] = testsupport::ReadFile(encrypted);
        const std::string certificate = keyDir.file("certificate.pem");
        testsupport::Openssl({"req", "-new", "-x509", "-key", key.privatePem, "-subj", "/CN=bad input", "-days", "1",
                              "-out", certificate});
        files["certificate"] = testsupport::ReadFile(certificate);
    }

    void MakeSignatures()
    {
        testblocks::Block block;
        block.signature = testblocks::Pattern(256);
        block.digestLength = 0;
        files["signature block"] = AsText(testblocks::BlockBytes(block));
        files["signature block after 60 KiB"] = std::string(60 * 1024, '\0') + files["signature block"];
        files["signature block after 70 KiB"] = std::string(70 * 1024, '\0') + files["signature block"];
        block.signature = testblocks::Pattern(40);
        files["signature block with 40-byte signature"] = AsText(testblocks::BlockBytes(block));
        files["raw signature"] = AsText(testblocks::Pattern(64));

        const std::string first = std::string(1, '\x00') + std::string(32, '\x81');
        const std::string second(31, '\x42');
        files["der signature"] = Der(0x30, Der(0x02, first) + Der(0x02, second));
        // A SEQUENCE that claims two gigabytes but holds one INTEGER header.
        files["der with huge length"] = std::string("\x30\x84\x7F\xFF\xFF\xF0\x02\x84\x7F\xFF\xFF\xFF\x01", 13);
        files["der with 70 KiB integer"] = Der(0x30, Der(0x02, Garbage(70 * 1024, 4)));
    }

    TempDir keyDir;
};

const Inputs& Files()
{
    static const Inputs inputs;
    return inputs;
}

// ---- The table -------------------------------------------------------------

enum class Source { file, directory, missing };
enum class Target { file, missingDirectory, directory };
enum class Output { absent, written, any };
enum class Ending { normal, lengthError };

struct Row {
    const char* name;          // the test's name
    const char* command;       // --convertkey or --convertsig
    const char* iformat;
    const char* oformat;
    const char* input;         // name in Inputs (Source::file only)
    Source source;
    Target target;
    int status;                // expected exit status
    Lines trail;               // expected last trail steps (failures)
    bool wholeTrail;           // the trail is exactly `trail`
    std::string errPrefix;     // printed before the trail
    Output output;             // the named output afterwards
    const char* outputStart;   // when written: the bytes it starts with
    Ending ending;
};

constexpr const char* KEY = "--convertkey";
constexpr const char* SIG = "--convertsig";
const std::string RAW_KEY_UNREADABLE = "Unable to read public key in binary\n";
const std::string PEM_PUBLIC = "-----BEGIN PUBLIC KEY-----\n";
const std::string CANARY1_FAILED = "Unknown file format -- canary1 failed. ";
const std::string CANARY2_FAILED = "Unknown file format -- canary2 failed. ";

Row Success(const char* name, const char* command, const char* iformat, const char* oformat, const char* input,
            Output output = Output::written, const char* outputStart = "")
{
    return Row{name, command, iformat, oformat, input, Source::file, Target::file, 0, {}, true, "", output,
               outputStart, Ending::normal};
}

Row Failure(const char* name, const char* command, const char* iformat, const char* oformat, const char* input,
            Lines trail, bool wholeTrail, Output output = Output::absent)
{
    return Row{name, command, iformat, oformat, input, Source::file, Target::file, 1, std::move(trail), wholeTrail,
               "", output, "", Ending::normal};
}

Row With(Row row, Source source)
{
    row.source = source;
    return row;
}

Row With(Row row, Target target)
{
    row.target = target;
    return row;
}

Row WithErrPrefix(Row row, const std::string& prefix)
{
    row.errPrefix = prefix;
    return row;
}

Row LengthError(const char* name, const char* oformat, const char* input)
{
    Row row = Success(name, SIG, "raw", oformat, input, Output::any);
    row.status = 128 + SIGABRT;
    row.ending = Ending::lengthError;
    return row;
}

// A PEM key input that holds no RSA key.
Row PemKeyNotRecognized(const char* name, const char* oformat, const char* input)
{
    return Failure(name, KEY, "pem", oformat, input, KeyFailure("ConvertFromPEM", "key format not recognized"), true);
}

// A markforge key file that lbRsa cannot read: the read step fails.
Row MarkforgeKeyUnreadable(const char* name, const char* oformat, const char* input)
{
    return Failure(name, KEY, "markforge", oformat, input, KeyFailure(FROM_MF, BOOLEAN), false);
}

// A markforge signature file that the header block's checks refuse with `message`.
Row SignatureBlockRefused(const char* name, const char* input, const std::string& message)
{
    return Failure(name, SIG, "markforge", "raw", input, HeaderFailure(message), true);
}

std::vector<Row> Rows()
{
    const Output none = Output::absent;
    return {
        // Raw keys: the whole file is the modulus, so any bytes make a key.
        Success("RawKeyEmptyToPem", KEY, "raw", "pem", "empty"),
        Success("RawKeyGarbageToPem", KEY, "raw", "pem", "garbage", Output::written, PEM_PUBLIC.c_str()),
        Success("RawKeyTruncatedToPem", KEY, "raw", "pem", "raw key truncated", Output::written, PEM_PUBLIC.c_str()),
        Success("RawKeyOneMebibyteToPem", KEY, "raw", "pem", "garbage 1 MiB", Output::written, PEM_PUBLIC.c_str()),
        Success("RawKeyWrongKindToPem", KEY, "raw", "pem", "private pem", Output::written, PEM_PUBLIC.c_str()),
        Success("RawKeyGarbageToMarkforge", KEY, "raw", "markforge", "garbage"),
        Success("RawKeyGarbageToRawWritesNothing", KEY, "raw", "raw", "garbage", none),
        Failure("RawKeyEmptyToMarkforge", KEY, "raw", "markforge", "empty", KeyFailure(FROM_BIN, BOOLEAN), false),
        Failure("RawKeyOversizedToMarkforge", KEY, "raw", "markforge", "garbage 70 KiB",
                KeyFailure(FROM_BIN, BOOLEAN), false),
        WithErrPrefix(With(Failure("RawKeyMissing", KEY, "raw", "pem", "", KEY_TAIL, true), Source::missing),
                      RAW_KEY_UNREADABLE),
        WithErrPrefix(With(Failure("RawKeyDirectory", KEY, "raw", "pem", "", KEY_TAIL, true), Source::directory),
                      RAW_KEY_UNREADABLE),
        // The pem branch checks no OpenSSL call: an output that cannot be
        // opened is simply not written.
        With(Success("RawKeyToPemInMissingFolder", KEY, "raw", "pem", "raw key", none), Target::missingDirectory),
        With(Success("RawKeyToPemOntoFolder", KEY, "raw", "pem", "raw key", none), Target::directory),
        With(Failure("RawKeyToMarkforgeInMissingFolder", KEY, "raw", "markforge", "raw key",
                     KeyFailure(FROM_BIN, BOOLEAN), false),
             Target::missingDirectory),
        With(Failure("RawKeyToMarkforgeOntoFolder", KEY, "raw", "markforge", "raw key",
                     KeyFailure(FROM_BIN, BOOLEAN), false),
             Target::directory),

        // PEM keys: anything but an RSA key is "key format not recognized".
        PemKeyNotRecognized("PemKeyEmpty", "markforge", "empty"),
        PemKeyNotRecognized("PemKeyGarbage", "markforge", "garbage"),
        PemKeyNotRecognized("PemKeyOneMebibyte", "raw", "garbage 1 MiB"),
        PemKeyNotRecognized("PemKeyTruncatedPrivate", "markforge", "private pem truncated"),
        PemKeyNotRecognized("PemKeyTruncatedPublic", "raw", "public pem truncated"),
        PemKeyNotRecognized("PemKeyCertificate", "markforge", "certificate"),
        PemKeyNotRecognized("PemKeyMarkforgeKeyFile", "markforge", "markforge private key"),
        // No terminal to ask for a pass phrase: the key cannot be read.
        PemKeyNotRecognized("PemKeyEncrypted", "markforge", "encrypted pem"),
        With(Failure("PemKeyMissing", KEY, "pem", "raw", "", KeyFailure(FROM_PEM, "Input file not found"), true),
             Source::missing),
        With(PemKeyNotRecognized("PemKeyDirectory", "raw", ""), Source::directory),
        // write_raw_key checks neither its open nor its write.
        With(Success("PemKeyToRawInMissingFolder", KEY, "pem", "raw", "public pem", none),
             Target::missingDirectory),
        With(Success("PemKeyToRawOntoFolder", KEY, "pem", "raw", "public pem", none), Target::directory),
        With(Failure("PemPublicKeyToMarkforgeInMissingFolder", KEY, "pem", "markforge", "public pem",
                     WriterFailure(WRITE_PUBLIC), false),
             Target::missingDirectory),
        With(Failure("PemPrivateKeyToMarkforgeOntoFolder", KEY, "pem", "markforge", "private pem",
                     WriterFailure(WRITE_PRIVATE), false),
             Target::directory),

        // markforge key files: whatever lbRsa cannot read fails the read
        // step, before the output is opened.
        MarkforgeKeyUnreadable("MarkforgeKeyEmpty", "pem", "empty"),
        MarkforgeKeyUnreadable("MarkforgeKeyGarbage", "pem", "garbage"),
        MarkforgeKeyUnreadable("MarkforgeKeyTruncated", "pem", "markforge public key truncated"),
        MarkforgeKeyUnreadable("MarkforgeKeyOneMebibyte", "pem", "garbage 1 MiB"),
        MarkforgeKeyUnreadable("MarkforgeKeyWrongKind", "raw", "public pem"),
        With(Failure("MarkforgeKeyMissing", KEY, "markforge", "pem", "",
                     KeyFailure(FROM_MF, "Input file not found"), true),
             Source::missing),
        With(MarkforgeKeyUnreadable("MarkforgeKeyDirectory", "pem", ""), Source::directory),
        // The output's failure is told in the input's words.
        With(Failure("MarkforgeKeyToPemInMissingFolder", KEY, "markforge", "pem", "markforge public key",
                     KeyFailure(FROM_MF, "Input file not found"), true),
             Target::missingDirectory),
        With(Failure("MarkforgeKeyToPemOntoFolder", KEY, "markforge", "pem", "markforge private key",
                     KeyFailure(FROM_MF, "Input file not found"), true),
             Target::directory),
        // The output is opened before the format pair is refused.
        Failure("MarkforgeKeyToMarkforgeLeavesEmptyOutput", KEY, "markforge", "markforge", "markforge public key",
                KeyFailure("ConvertFromMF", "conversion not supported"), true, Output::written),
        Failure("MarkforgePrivateKeyToRawLeavesEmptyOutput", KEY, "markforge", "raw", "markforge private key",
                KeyFailure("ConvertFromMF", "conversion not supported"), true, Output::written),

        // Raw signatures: any length up to what the header block holds is
        // written; a longer one ends in the block's length error.
        Success("RawSignatureEmpty", SIG, "raw", "markforge", "empty", Output::written, "\xDE\xAD\xC0\xDE"),
        Success("RawSignatureGarbage", SIG, "raw", "raw", "garbage", Output::written, "\xDE\xAD\xC0\xDE"),
        Success("RawSignatureWrongKind", SIG, "raw", "pem", "private pem", Output::written, "\xDE\xAD\xC0\xDE"),
        LengthError("RawSignatureOf70KiB", "markforge", "garbage 70 KiB"),
        LengthError("RawSignatureOfOneMebibyte", "raw", "garbage 1 MiB"),
        With(Failure("RawSignatureMissing", SIG, "raw", "markforge", "",
                     SigFailure(SIG_FROM_BIN, "Unable to read input signature file"), true),
             Source::missing),
        With(Failure("RawSignatureDirectory", SIG, "raw", "markforge", "",
                     SigFailure(SIG_FROM_BIN, "Unable to read input signature file"), true),
             Source::directory),
        With(Failure("RawSignatureInMissingFolder", SIG, "raw", "markforge", "raw signature",
                     SigFailure(SIG_FROM_BIN, BOOLEAN), true),
             Target::missingDirectory),
        With(Failure("RawSignatureOntoFolder", SIG, "raw", "markforge", "raw signature",
                     SigFailure(SIG_FROM_BIN, BOOLEAN), true),
             Target::directory),

        // markforge signature files: the header block's own checks.
        SignatureBlockRefused("MarkforgeSignatureEmpty", "empty", CANARY1_FAILED),
        SignatureBlockRefused("MarkforgeSignatureGarbage", "garbage", CANARY1_FAILED),
        SignatureBlockRefused("MarkforgeSignatureOneMebibyte", "garbage 1 MiB", CANARY1_FAILED),
        SignatureBlockRefused("MarkforgeSignatureTruncated", "signature block truncated", CANARY2_FAILED),
        SignatureBlockRefused("MarkforgeSignatureBeyondSearch", "signature block after 70 KiB", CANARY1_FAILED),
        SignatureBlockRefused("MarkforgeSignatureTooShort", "signature block with 40-byte signature",
                              "Corrupted header."),
        SignatureBlockRefused("MarkforgeSignatureWrongKindRaw", "raw signature", CANARY1_FAILED),
        SignatureBlockRefused("MarkforgeSignatureWrongKindDer", "der signature", CANARY1_FAILED),
        With(SignatureBlockRefused("MarkforgeSignatureMissing", "", "Unable to read input file. "), Source::missing),
        // Whether a folder opens for reading at its end depends on the file
        // system; either way the header check refuses it.
        With(Failure("MarkforgeSignatureDirectory", SIG, "markforge", "raw", "",
                     Then({Step(SIG_FROM_MF, BOOLEAN)}, SIG_TAIL), false),
             Source::directory),
        // An output that cannot be opened gives false and no message of its own.
        With(Failure("MarkforgeSignatureInMissingFolder", SIG, "markforge", "raw", "signature block", SIG_TAIL, true),
             Target::missingDirectory),
        With(Failure("MarkforgeSignatureOntoFolder", SIG, "markforge", "raw", "signature block", SIG_TAIL, true),
             Target::directory),
        Success("MarkforgeSignatureWithinSearch", SIG, "markforge", "pem", "signature block after 60 KiB",
                Output::written, "\x02\x09\x10"),

        // DER signatures: the walk reports no failure, whatever the bytes.
        Success("DerSignatureEmpty", SIG, "der", "raw", "empty"),
        Success("DerSignatureGarbage", SIG, "der", "raw", "garbage"),
        Success("DerSignatureOneMebibyte", SIG, "der", "markforge", "garbage 1 MiB"),
        Success("DerSignatureTruncated", SIG, "der", "raw", "der signature truncated"),
        Success("DerSignatureHugeLength", SIG, "der", "raw", "der with huge length"),
        Success("DerSignatureHugeInteger", SIG, "der", "raw", "der with 70 KiB integer"),
        Success("DerSignatureWrongKindPem", SIG, "der", "raw", "public pem"),
        Success("DerSignatureWrongKindBlock", SIG, "der", "raw", "signature block"),
        With(Failure("DerSignatureMissing", SIG, "der", "raw", "",
                     SigFailure(SIG_FROM_DER, "Unable to read input signature file"), true),
             Source::missing),
        With(Failure("DerSignatureDirectory", SIG, "der", "raw", "",
                     SigFailure(SIG_FROM_DER, "Unable to read input signature file"), true),
             Source::directory),
        With(Failure("DerSignatureInMissingFolder", SIG, "der", "raw", "der signature", SIG_TAIL, true),
             Target::missingDirectory),
        With(Failure("DerSignatureOntoFolder", SIG, "der", "raw", "der signature", SIG_TAIL, true),
             Target::directory),
    };
}

// The input's bytes by name; "<name> truncated" is the first half of <name>.
std::string InputBytes(const std::string& name)
{
    const std::string suffix = " truncated";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return Truncated(Files()[name.substr(0, name.size() - suffix.size())]);
    return Files()[name];
}

// ---- Running a row ---------------------------------------------------------

// Every entry of a folder by relative path: "dir" for folders, the bytes
// for files.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& folder)
{
    Snapshot snapshot;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        snapshot[name] = entry.is_directory() ? std::string("dir") : "file:" + testsupport::ReadFile(entry.path());
    }
    return snapshot;
}

// Names of the entries that differ between two snapshots.
Lines Changed(const Snapshot& before, const Snapshot& after)
{
    Lines changed;
    for (const auto& [name, content] : before) {
        const auto found = after.find(name);
        if (found == after.end() || found->second != content) changed.push_back(name);
    }
    for (const auto& entry : after)
        if (!before.count(entry.first)) changed.push_back(entry.first);
    return changed;
}

// Runs the program with the test's working folder as its own.
class InFolder {
public:
    explicit InFolder(const std::string& folder) : _previous(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(_previous); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path _previous;
};

const char* const INPUT = "in";
const char* const OUTPUT = "out";
const char* const OUTPUT_IN_MISSING_FOLDER = "missing/out";
const char* const OUTPUT_FOLDER = "outdir";

void Prepare(const Row& row, const TempDir& dir)
{
    // A bystander in the folder, which no row may touch.
    testsupport::WriteFile(dir.file("bystander"), "keep me");
    fs::create_directory(dir.file(OUTPUT_FOLDER));
    testsupport::WriteFile(dir.file(OUTPUT_FOLDER) + "/inside", "keep me too");
    switch (row.source) {
    case Source::file: testsupport::WriteFile(dir.file(INPUT), InputBytes(row.input)); break;
    case Source::directory:
        fs::create_directory(dir.file(INPUT));
        testsupport::WriteFile(dir.file(INPUT) + "/content", Garbage(100, 9));
        break;
    case Source::missing: break;
    }
}

std::string OutputPath(Target target)
{
    switch (target) {
    case Target::file: return OUTPUT;
    case Target::missingDirectory: return OUTPUT_IN_MISSING_FOLDER;
    case Target::directory: return OUTPUT_FOLDER;
    }
    return OUTPUT;
}

// Standard output is empty, except the DER walk's trace lines.
void ExpectNoStrayOutput(const Row& row, const std::string& out)
{
    if (std::string(row.iformat) != "der" || std::string(row.command) != SIG) {
        EXPECT_EQ(out, "");
        return;
    }
    static const std::regex trace(R"((type=-?\d+, len=\d+\n)*)");
    EXPECT_TRUE(std::regex_match(out, trace)) << out.substr(0, 400);
}

void ExpectEnding(const Row& row, const ProcessResult& result)
{
    if (row.ending == Ending::lengthError) {
        EXPECT_TRUE(result.signaled);
        EXPECT_EQ(result.status, 128 + SIGABRT);
        EXPECT_NE(result.err.find("std::length_error"), std::string::npos) << result.err;
        return;
    }
    EXPECT_FALSE(result.signaled) << "signal " << result.status - 128 << "\n" << result.err;
    EXPECT_EQ(result.status, row.status) << result.err;
    if (row.status == 0) {
        EXPECT_EQ(result.err, "");
        return;
    }
    EXPECT_EQ(result.err.substr(0, row.errPrefix.size()), row.errPrefix) << result.err;
    const Lines steps = TrailSteps(result.err);
    if (row.wholeTrail) {
        EXPECT_EQ(steps, row.trail) << result.err;
    } else {
        ASSERT_GE(steps.size(), row.trail.size()) << result.err;
        EXPECT_EQ(Lines(steps.end() - static_cast<long>(row.trail.size()), steps.end()), row.trail) << result.err;
    }
}

void ExpectOnlyTheOutputChanged(const Row& row, const Snapshot& before, const Snapshot& after)
{
    Lines allowed;
    if (row.target == Target::file && row.output != Output::absent) allowed.push_back(OUTPUT);
    for (const std::string& name : Changed(before, after)) {
        const bool isTheOutput = std::find(allowed.begin(), allowed.end(), name) != allowed.end();
        EXPECT_TRUE(isTheOutput) << "changed besides the output: " << name;
    }

    const bool exists = after.count(OUTPUT) > 0;
    if (row.output == Output::absent) {
        EXPECT_FALSE(exists) << "output written";
    }
    if (row.output == Output::written) {
        ASSERT_TRUE(exists) << "no output";
        const std::string start = row.outputStart;
        EXPECT_EQ(after.at(OUTPUT).substr(5, start.size()), start);
    }
}

class BadInput : public ::testing::TestWithParam<Row> {};

TEST_P(BadInput, EndsAsDefinedAndTouchesOnlyItsOutput)
{
    const Row& row = GetParam();
    TempDir dir;
    Prepare(row, dir);
    const Snapshot before = Take(dir.path());
    ProcessResult result;
    {
        InFolder inside(dir.path());
        result = testsupport::RunRecaster(
            {row.command, "-i", INPUT, "-o", OutputPath(row.target), "-I", row.iformat, "-O", row.oformat});
    }
    ExpectEnding(row, result);
    ExpectNoStrayOutput(row, result.out);
    ExpectOnlyTheOutputChanged(row, before, Take(dir.path()));
}

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.command << " -I " << row.iformat << " -O " << row.oformat << " from \"" << row.input << "\"";
}

INSTANTIATE_TEST_SUITE_P(Recaster, BadInput, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The table itself: the inputs are what their names say.
TEST(BadInputTable, InputsAreWhatTheirNamesSay)
{
    EXPECT_EQ(Files()["garbage 1 MiB"].size(), 1024u * 1024u);
    EXPECT_EQ(Files()["garbage 70 KiB"].size(), 70u * 1024u);
    EXPECT_EQ(Files()["garbage"].find("\xDE"), std::string::npos);
    EXPECT_EQ(Files()["signature block"].size(), 4096u);
    EXPECT_EQ(Files()["signature block after 70 KiB"].size(), 70u * 1024u + 4096u);
    EXPECT_EQ(Files()["private pem"].rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_NE(Files()["encrypted pem"].find("ENCRYPTED"), std::string::npos);
    EXPECT_EQ(Files()["certificate"].rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(Files()["der signature"].size(), 2u + 2u + 33u + 2u + 31u);
    EXPECT_EQ(InputBytes("der signature truncated").size(), 35u);
}

TEST(BadInputTable, RowNamesAreUnique)
{
    std::map<std::string, int> seen;
    for (const Row& row : Rows()) EXPECT_EQ(++seen[row.name], 1) << row.name;
}

}  // namespace
