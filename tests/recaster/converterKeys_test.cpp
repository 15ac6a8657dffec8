// recaster::converter key conversions called directly: raw, PEM and
// markforge key files, their edge cases and their exact trail entries.
#include <memory>
#include <string>
#include <vector>

#include "converter.h"
#include "fixtures.h"
#include "lbRsa.h"
#include "lbSteps.h"
#include "openedObject.h"
#include "testKeys.h"
#include "testSupport.h"

using recaster::converter;
using testsupport::FileExists;
using testsupport::FileMode;
using testsupport::Openssl;
using testsupport::ReadBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::TrailLines;
using testsupport::WriteBytes;
using testsupport::WriteFile;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Conversion = bool (converter::*)(const std::string&, const std::string&);

namespace {

const std::string CONVERTER_CPP = "recaster/converter.cpp";
const std::string LBRSA_CPP = "lockbase/lbRsa.cpp";
const std::string FROM_BIN = "bool recaster::converter::ConvertFromBIN(const string&, const string&)";
const std::string FROM_PEM = "bool recaster::converter::ConvertFromPEM(const string&, const string&)";
const std::string FROM_MF = "bool recaster::converter::ConvertFromMF(const string&, const string&)";
const std::string CONVERT_KEY = "bool recaster::converter::ConvertKey(const string&, const string&)";
const std::string WRITE_PUBLIC =
    "bool recaster::converter::write_markforge_public_key(const string&, std::string, std::string)";
const std::string WRITE_PRIVATE =
    "bool recaster::converter::write_markforge_private_key(const string&, std::string, std::string, std::string, "
    "std::string, std::string)";
const std::string MAKE_KEY =
    "bool lbRsa::MakeKeyFromExps(const string&, const string&, const string&, const string&, const string&)";
const std::string WRITE_KEY = "bool lbRsa::WriteKeyToDisk(const string&)";
const std::string READ_KEY = "bool lbRsa::ReadKeyFromDisk(const string&)";

// One line of TrailLines(): "function|file|message".
const auto Entry = testsupport::TrailLine;

// A converter taken through its opening sequence, with its output format
// set, and closed again when the test is done with it.
class OpenConverter : public testsupport::Opened<converter> {
public:
    explicit OpenConverter(const std::string& oformat)
    {
        EXPECT_TRUE(opened);
        EXPECT_TRUE((*this)->SetOFormat(oformat));
    }
};

// The five texts of a markforge key file, read through the framework.
struct KeyTexts {
    std::string n, e, p, q, d;
};

KeyTexts ReadMarkforgeKey(const std::string& path)
{
    KeyTexts key;
    lbRsa rsa;
    EXPECT_TRUE(rsa.ReadKeyFromDisk(path)) << ReadFile(path);
    EXPECT_TRUE(rsa.GetExponents(key.n, key.e, key.p, key.q, key.d));
    return key;
}

}  // namespace

// One 2048-bit key per test program, in the forms the tests convert from.
class ConverterKeys : public testsupport::FrameworkTest {
protected:
    static void SetUpTestSuite()
    {
        keys = std::make_unique<TempDir>();
        Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", Key("pkcs8.pem")});
        Openssl({"rsa", "-in", Key("pkcs8.pem"), "-traditional", "-out", Key("pkcs1.pem")});
        Openssl({"rsa", "-in", Key("pkcs8.pem"), "-pubout", "-out", Key("public.pem")});
        Openssl({"req", "-x509", "-new", "-key", Key("pkcs8.pem"), "-subj", "/CN=recaster test", "-days", "1", "-out",
                 Key("cert.pem")});
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", Key("ec.pem")});
        modulusHex = new std::string(testsupport::OpensslModulusHex(Key("public.pem"), true));
        WriteBytes(Key("public.raw"), testsupport::FromHex(*modulusHex));
    }
    static void TearDownTestSuite()
    {
        keys.reset();
        delete modulusHex;
        modulusHex = nullptr;
    }

    static std::string Key(const std::string& name) { return keys->file(name); }
    std::string Out(const std::string& name) const { return dir.file(name); }

    // Converts `input` to a markforge key file and checks it succeeded cleanly.
    std::string ToMarkforge(const std::string& input, Conversion convert)
    {
        OpenConverter c("markforge");
        const std::string path = Out("key.mf");
        EXPECT_TRUE(((*c).*convert)(input, path));
        EXPECT_FALSE(lbGlobal.errorFlag);
        return path;
    }

    // `convert` from `input` to `output`, on a converter writing `oformat`,
    // fails with exactly `trail` and the flag raised.
    void ExpectFails(const std::string& oformat, Conversion convert, const std::string& input,
                     const std::string& output, const Lines& trail)
    {
        OpenConverter c(oformat);
        EXPECT_FALSE(((*c).*convert)(input, output));
        EXPECT_EQ(TrailLines(), trail);
        EXPECT_TRUE(lbGlobal.errorFlag);
    }

    // The PEM key `name` converted into a folder that does not exist: the
    // conversion itself succeeds, but `writer` records the failed write and
    // the flag is raised.
    void ExpectWriterFailureReported(const std::string& name, const std::string& writer)
    {
        OpenConverter c("markforge");
        const std::string path = Out("no/such/dir/out.mf");
        EXPECT_TRUE(c->ConvertFromPEM(Key(name), path));
        EXPECT_TRUE(lbGlobal.errorFlag);
        const std::string cannotCreate = "Key file " + path + " cannot be created: No such file or directory";
        EXPECT_EQ(TrailLines(), (Lines{Entry(WRITE_KEY, LBRSA_CPP, cannotCreate),
                                       Entry(writer, CONVERTER_CPP, "Boolean return value failed.")}));
    }

    static std::unique_ptr<TempDir> keys;
    static std::string* modulusHex;
    TempDir dir;
};

std::unique_ptr<TempDir> ConverterKeys::keys;
std::string* ConverterKeys::modulusHex = nullptr;

// ---- Raw key files -----------------------------------------------------------

TEST_F(ConverterKeys, RawToPemGivesPublicKeyBlockOf2048BitModulusWithExponent65537)
{
    ASSERT_EQ(ReadBytes(Key("public.raw")).size(), 256u);
    OpenConverter c("pem");
    EXPECT_TRUE(c->ConvertFromBIN(Key("public.raw"), Out("out.pem")));
    EXPECT_EQ(ReadFile(Out("out.pem")), ReadFile(Key("public.pem")));
    const std::string text = Openssl({"rsa", "-pubin", "-in", Out("out.pem"), "-text", "-noout"}).out;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos) << text;
    EXPECT_TRUE(TrailLines().empty());
    EXPECT_FALSE(lbGlobal.errorFlag);
}

TEST_F(ConverterKeys, RawFileWithLeadingZeroBytesGivesTheSameKey)
{
    Bytes padded{0x00, 0x00, 0x00};
    const Bytes modulus = ReadBytes(Key("public.raw"));
    padded.insert(padded.end(), modulus.begin(), modulus.end());
    WriteBytes(Out("padded.raw"), padded);
    {
        OpenConverter c("pem");
        EXPECT_TRUE(c->ConvertFromBIN(Out("padded.raw"), Out("padded.pem")));
    }
    EXPECT_EQ(ReadFile(Out("padded.pem")), ReadFile(Key("public.pem")));
    const KeyTexts key = ReadMarkforgeKey(ToMarkforge(Out("padded.raw"), &converter::ConvertFromBIN));
    EXPECT_EQ(key.n, *modulusHex);
}

TEST_F(ConverterKeys, RawToMarkforgeWritesPublicKeyFile)
{
    const std::string path = ToMarkforge(Key("public.raw"), &converter::ConvertFromBIN);
    EXPECT_EQ(ReadFile(path), "markforge-rsa-key 1\nkind: public\nn: " + *modulusHex + "\ne: 010001\nend\n");
    const KeyTexts key = ReadMarkforgeKey(path);
    EXPECT_EQ(key.n, *modulusHex);
    EXPECT_EQ(key.e, "010001");
    EXPECT_EQ(key.p + key.q + key.d, "");
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, EmptyRawFileToPemStillSucceeds)
{
    WriteFile(Out("empty.raw"), "");
    OpenConverter c("pem");
    // The key has no modulus, so OpenSSL writes nothing; that is not checked.
    EXPECT_TRUE(c->ConvertFromBIN(Out("empty.raw"), Out("out.pem")));
    EXPECT_TRUE(FileExists(Out("out.pem")));
    EXPECT_EQ(ReadFile(Out("out.pem")), "");
    EXPECT_FALSE(lbGlobal.errorFlag);
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, EmptyRawFileToMarkforgeFailsInMakeKeyFromExps)
{
    WriteFile(Out("empty.raw"), "");
    ExpectFails("markforge", &converter::ConvertFromBIN, Out("empty.raw"), Out("out.mf"),
                {Entry(MAKE_KEY, LBRSA_CPP, "Not an RSA key: the modulus n is empty"),
                 Entry(FROM_BIN, CONVERTER_CPP, "Boolean return value failed.")});
    EXPECT_FALSE(FileExists(Out("out.mf")));
}

TEST_F(ConverterKeys, MissingRawInputSaysSoOnStandardErrorOnly)
{
    OpenConverter c("pem");
    testing::internal::CaptureStderr();
    const bool converted = c->ConvertFromBIN(Out("missing.raw"), Out("out.pem"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(converted);
    EXPECT_EQ(err, "Unable to read public key in binary\n");
    EXPECT_TRUE(TrailLines().empty());
    EXPECT_FALSE(lbGlobal.errorFlag);
    EXPECT_FALSE(FileExists(Out("out.pem")));
}

TEST_F(ConverterKeys, MissingRawInputIsRecordedByConvertKey)
{
    OpenConverter c("markforge");
    ASSERT_TRUE(c->SetIFormat("raw"));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c->ConvertKey(Out("missing.raw"), Out("out.mf")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read public key in binary\n");
    EXPECT_EQ(TrailLines(), (Lines{Entry(CONVERT_KEY, CONVERTER_CPP, "Boolean return value failed.")}));
    EXPECT_TRUE(lbGlobal.errorFlag);
}

TEST_F(ConverterKeys, RawToRawSucceedsAndLeavesTheOutputUntouched)
{
    OpenConverter c("raw");
    EXPECT_TRUE(c->ConvertFromBIN(Key("public.raw"), Out("absent.raw")));
    EXPECT_FALSE(FileExists(Out("absent.raw")));
    WriteFile(Out("kept.raw"), "keep me");
    EXPECT_TRUE(c->ConvertFromBIN(Key("public.raw"), Out("kept.raw")));
    EXPECT_EQ(ReadFile(Out("kept.raw")), "keep me");
    EXPECT_TRUE(TrailLines().empty());
    EXPECT_FALSE(lbGlobal.errorFlag);
}

TEST_F(ConverterKeys, RawToPemWithUnopenableOutputStillSucceeds)
{
    OpenConverter c("pem");
    EXPECT_TRUE(c->ConvertFromBIN(Key("public.raw"), Out("no/such/dir/out.pem")));
    EXPECT_TRUE(TrailLines().empty());
    EXPECT_FALSE(lbGlobal.errorFlag);
}

TEST_F(ConverterKeys, RawToMarkforgeAfterEarlierFailureStops)
{
    OpenConverter c("markforge");
    lbGlobal.errorFlag = true;
    EXPECT_FALSE(c->ConvertFromBIN(Key("public.raw"), Out("out.mf")));
    EXPECT_EQ(TrailLines(), (Lines{Entry(FROM_BIN, CONVERTER_CPP, "Unable to continue from previous error")}));
    EXPECT_FALSE(FileExists(Out("out.mf")));
}

TEST_F(ConverterKeys, RawToMarkforgeIntoMissingDirectoryFailsInWriteKeyToDisk)
{
    const std::string path = Out("no/such/dir/out.mf");
    ExpectFails("markforge", &converter::ConvertFromBIN, Key("public.raw"), path,
                {Entry(WRITE_KEY, LBRSA_CPP, "Key file " + path + " cannot be created: No such file or directory"),
                 Entry(FROM_BIN, CONVERTER_CPP, "Boolean return value failed.")});
}

TEST_F(ConverterKeys, WriteRawKeyWritesTheBytesOfTheText)
{
    OpenConverter c("raw");
    EXPECT_TRUE(c->write_raw_key(Out("key.raw"), "00FF"));
    EXPECT_EQ(ReadBytes(Out("key.raw")), (Bytes{0x00, 0xFF}));
    EXPECT_TRUE(c->write_raw_key(Out("key.raw"), "0a1B"));
    EXPECT_EQ(ReadBytes(Out("key.raw")), (Bytes{0x0A, 0x1B}));
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, WriteRawKeyWithOddLengthTextLeavesEmptyFileAndSucceeds)
{
    OpenConverter c("raw");
    WriteFile(Out("key.raw"), "old content");
    EXPECT_TRUE(c->write_raw_key(Out("key.raw"), "ABC"));
    EXPECT_TRUE(FileExists(Out("key.raw")));
    EXPECT_EQ(ReadFile(Out("key.raw")), "");
    EXPECT_TRUE(TrailLines().empty());
    EXPECT_FALSE(lbGlobal.errorFlag);
}

TEST_F(ConverterKeys, WriteRawKeyWithForeignCharacterLeavesEmptyFile)
{
    OpenConverter c("raw");
    EXPECT_TRUE(c->write_raw_key(Out("key.raw"), "0G"));
    EXPECT_EQ(ReadFile(Out("key.raw")), "");
}

TEST_F(ConverterKeys, WriteRawKeyToUnopenablePathStillSucceeds)
{
    OpenConverter c("raw");
    EXPECT_TRUE(c->write_raw_key(Out("no/such/dir/key.raw"), "00FF"));
    EXPECT_TRUE(TrailLines().empty());
    EXPECT_FALSE(lbGlobal.errorFlag);
}

// ---- PEM keys ----------------------------------------------------------------

TEST_F(ConverterKeys, PemAfterEarlierFailureStopsBeforeLookingForTheInput)
{
    OpenConverter c("markforge");
    lbGlobal.errorFlag = true;
    EXPECT_FALSE(c->ConvertFromPEM(Out("missing.pem"), Out("out.mf")));
    EXPECT_EQ(TrailLines(), (Lines{Entry(FROM_PEM, CONVERTER_CPP, "Unable to continue from previous error")}));
    EXPECT_TRUE(lbGlobal.errorFlag);
}

TEST_F(ConverterKeys, MissingPemInputIsNotFound)
{
    ExpectFails("markforge", &converter::ConvertFromPEM, Out("missing.pem"), Out("out.mf"),
                {Entry(FROM_PEM, CONVERTER_CPP, "Input file not found")});
    EXPECT_FALSE(FileExists(Out("out.mf")));
}

TEST_F(ConverterKeys, Pkcs8PrivateKeyToMarkforgeKeepsItsNumbers)
{
    const std::string path = ToMarkforge(Key("pkcs8.pem"), &converter::ConvertFromPEM);
    const KeyTexts key = ReadMarkforgeKey(path);
    EXPECT_EQ(key.n, *modulusHex);
    EXPECT_EQ(key.e, "010001");
    EXPECT_FALSE(key.p.empty());
    EXPECT_FALSE(key.q.empty());
    EXPECT_FALSE(key.d.empty());
    EXPECT_EQ(FileMode(path), 0600u);
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, PrivateKeyToMarkforgeAndBackGivesTheSameKey)
{
    for (const char* name : {"pkcs8.pem", "pkcs1.pem"}) {
        SCOPED_TRACE(name);
        const std::string path = ToMarkforge(Key(name), &converter::ConvertFromPEM);
        OpenConverter c("pem");
        EXPECT_TRUE(c->ConvertFromMF(path, Out("back.pem")));
        // The CRT values were recomputed, so they equal the standard ones.
        EXPECT_EQ(ReadFile(Out("back.pem")), ReadFile(Key("pkcs1.pem")));
        EXPECT_TRUE(TrailLines().empty());
    }
}

TEST_F(ConverterKeys, PrivateKeyToRawOrPemIsNotSupported)
{
    for (const char* oformat : {"raw", "pem"}) {
        SCOPED_TRACE(oformat);
        lbGlobal.Reset();
        ExpectFails(oformat, &converter::ConvertFromPEM, Key("pkcs1.pem"), Out("out"),
                    {Entry("ConvertFromPEM", CONVERTER_CPP, "conversion not supported")});
        EXPECT_FALSE(FileExists(Out("out")));
    }
}

TEST_F(ConverterKeys, PublicKeyToMarkforgeWritesPublicKeyFile)
{
    const std::string path = ToMarkforge(Key("public.pem"), &converter::ConvertFromPEM);
    const KeyTexts key = ReadMarkforgeKey(path);
    EXPECT_EQ(key.n, *modulusHex);
    EXPECT_EQ(key.e, "010001");
    EXPECT_EQ(key.p + key.q + key.d, "");
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, PublicKeyToRawGivesModulusBytesWithoutLeadingZero)
{
    OpenConverter c("raw");
    EXPECT_TRUE(c->ConvertFromPEM(Key("public.pem"), Out("out.raw")));
    const Bytes raw = ReadBytes(Out("out.raw"));
    EXPECT_EQ(raw.size(), 256u);
    ASSERT_FALSE(raw.empty());
    EXPECT_NE(raw[0], 0);
    EXPECT_EQ(raw, ReadBytes(Key("public.raw")));
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, PublicKeyToPemIsNotSupported)
{
    ExpectFails("pem", &converter::ConvertFromPEM, Key("public.pem"), Out("out.pem"),
                {Entry("ConvertFromPEM", CONVERTER_CPP, "conversion not supported")});
    EXPECT_FALSE(FileExists(Out("out.pem")));
}

TEST_F(ConverterKeys, FilesHoldingNoRsaKeyAreNotRecognized)
{
    WriteFile(Out("plain.txt"), "just some text\nno key here\n");
    WriteFile(Out("empty.pem"), "");
    WriteFile(Out("truncated.pem"), ReadFile(Key("public.pem")).substr(0, 100));
    for (const std::string& input :
         {Key("cert.pem"), Key("ec.pem"), Out("plain.txt"), Out("empty.pem"), Out("truncated.pem"), dir.path()}) {
        SCOPED_TRACE(input);
        lbGlobal.Reset();
        ExpectFails("markforge", &converter::ConvertFromPEM, input, Out("out.mf"),
                    {Entry("ConvertFromPEM", CONVERTER_CPP, "key format not recognized")});
        EXPECT_FALSE(FileExists(Out("out.mf")));
    }
}

TEST_F(ConverterKeys, PublicKeyIsFoundAfterThePrivateAttemptReadThroughTheFile)
{
    // The private-key reader skips the certificate and the public key and
    // reaches the end of the file; the public key is still found.
    WriteFile(Out("bundle.pem"), "leading text\n" + ReadFile(Key("cert.pem")) + ReadFile(Key("public.pem")));
    OpenConverter c("raw");
    EXPECT_TRUE(c->ConvertFromPEM(Out("bundle.pem"), Out("out.raw")));
    EXPECT_EQ(ReadBytes(Out("out.raw")), ReadBytes(Key("public.raw")));
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, PrivateKeyAfterAPublicKeyIsReadAsThePrivateKey)
{
    // The private-key reader looks past the public block.
    WriteFile(Out("both.pem"), ReadFile(Key("public.pem")) + ReadFile(Key("pkcs1.pem")));
    const KeyTexts key = ReadMarkforgeKey(ToMarkforge(Out("both.pem"), &converter::ConvertFromPEM));
    EXPECT_EQ(key.n, *modulusHex);
    EXPECT_FALSE(key.d.empty());
}

TEST_F(ConverterKeys, PrivateKeyUnderAnRsaPublicKeyLabelIsReadAsThePrivateKey)
{
    // OpenSSL reads a private key body under this label; only blocks
    // labelled PUBLIC KEY are known to hold no private key.
    std::string text = ReadFile(Key("pkcs1.pem"));
    for (std::size_t at; (at = text.find("RSA PRIVATE KEY")) != std::string::npos;)
        text.replace(at, 15, "RSA PUBLIC KEY");
    WriteFile(Out("relabelled.pem"), text);
    const KeyTexts key = ReadMarkforgeKey(ToMarkforge(Out("relabelled.pem"), &converter::ConvertFromPEM));
    EXPECT_EQ(key.n, *modulusHex);
    EXPECT_FALSE(key.d.empty());
}

TEST_F(ConverterKeys, FailingPrivateWriterIsReportedButPemConversionSucceeds)
{
    ExpectWriterFailureReported("pkcs1.pem", WRITE_PRIVATE);
}

TEST_F(ConverterKeys, FailingPublicWriterIsReportedButPemConversionSucceeds)
{
    ExpectWriterFailureReported("public.pem", WRITE_PUBLIC);
}

// ---- markforge key file writers ------------------------------------------------

TEST_F(ConverterKeys, PublicWriterWritesAReadablePublicKeyFile)
{
    OpenConverter c("markforge");
    EXPECT_TRUE(c->write_markforge_public_key(Out("pub.mf"), "0CA1", "11"));
    EXPECT_EQ(ReadFile(Out("pub.mf")), "markforge-rsa-key 1\nkind: public\nn: 0CA1\ne: 11\nend\n");
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, PrivateWriterWritesAPrivateKeyFileWithMode0600)
{
    OpenConverter c("markforge");
    EXPECT_TRUE(c->write_markforge_private_key(Out("priv.mf"), "0CA1", "11", "3D", "35", "0AC1"));
    EXPECT_EQ(ReadFile(Out("priv.mf")),
              "markforge-rsa-key 1\nkind: private\nn: 0CA1\ne: 11\np: 3D\nq: 35\nd: 0AC1\nend\n");
    EXPECT_EQ(FileMode(Out("priv.mf")), 0600u);
}

TEST_F(ConverterKeys, PublicWriterReportsABadNumberUnderItsOwnName)
{
    OpenConverter c("markforge");
    EXPECT_FALSE(c->write_markforge_public_key(Out("pub.mf"), "XYZ", "010001"));
    EXPECT_EQ(TrailLines(),
              (Lines{Entry(MAKE_KEY, LBRSA_CPP,
                           "Not an RSA key: the value of n is not a hexadecimal number of 1 to 4096 digits"),
                     Entry(WRITE_PUBLIC, CONVERTER_CPP, "Boolean return value failed.")}));
    EXPECT_TRUE(lbGlobal.errorFlag);
    EXPECT_FALSE(FileExists(Out("pub.mf")));
}

TEST_F(ConverterKeys, PrivateWriterReportsAKeyThatIsNotRsaUnderItsOwnName)
{
    OpenConverter c("markforge");
    EXPECT_FALSE(c->write_markforge_private_key(Out("priv.mf"), "0CA1", "11", "3D", "37", "0AC1"));
    EXPECT_EQ(TrailLines(), (Lines{Entry(MAKE_KEY, LBRSA_CPP, "Not an RSA key: p times q is not the modulus n"),
                                   Entry(WRITE_PRIVATE, CONVERTER_CPP, "Boolean return value failed.")}));
    EXPECT_FALSE(FileExists(Out("priv.mf")));
}

TEST_F(ConverterKeys, WritersAfterEarlierFailureStop)
{
    OpenConverter c("markforge");
    lbGlobal.errorFlag = true;
    EXPECT_FALSE(c->write_markforge_public_key(Out("pub.mf"), "0CA1", "11"));
    EXPECT_FALSE(c->write_markforge_private_key(Out("priv.mf"), "0CA1", "11", "3D", "35", "0AC1"));
    EXPECT_EQ(TrailLines(), (Lines{Entry(WRITE_PUBLIC, CONVERTER_CPP, "Unable to continue from previous error"),
                                   Entry(WRITE_PRIVATE, CONVERTER_CPP, "Unable to continue from previous error")}));
    EXPECT_FALSE(FileExists(Out("pub.mf")));
    EXPECT_FALSE(FileExists(Out("priv.mf")));
}

// ---- markforge key files as input ------------------------------------------------

TEST_F(ConverterKeys, MarkforgeAfterEarlierFailureStops)
{
    OpenConverter c("pem");
    lbGlobal.errorFlag = true;
    EXPECT_FALSE(c->ConvertFromMF(Out("missing.mf"), Out("out.pem")));
    EXPECT_EQ(TrailLines(), (Lines{Entry(FROM_MF, CONVERTER_CPP, "Unable to continue from previous error")}));
}

TEST_F(ConverterKeys, MissingMarkforgeInputIsNotFound)
{
    ExpectFails("pem", &converter::ConvertFromMF, Out("missing.mf"), Out("out.pem"),
                {Entry(FROM_MF, CONVERTER_CPP, "Input file not found")});
    EXPECT_FALSE(FileExists(Out("out.pem")));
}

TEST_F(ConverterKeys, PublicMarkforgeKeyToPemAndBackGivesTheSameKey)
{
    const std::string path = ToMarkforge(Key("public.pem"), &converter::ConvertFromPEM);
    {
        OpenConverter c("pem");
        EXPECT_TRUE(c->ConvertFromMF(path, Out("back.pem")));
    }
    EXPECT_EQ(ReadFile(Out("back.pem")), ReadFile(Key("public.pem")));
    const KeyTexts again = ReadMarkforgeKey(ToMarkforge(Out("back.pem"), &converter::ConvertFromPEM));
    EXPECT_EQ(again.n, *modulusHex);
    EXPECT_EQ(again.e, "010001");
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, PublicMarkforgeKeyToRawGivesModulusBytes)
{
    const std::string path = ToMarkforge(Key("public.pem"), &converter::ConvertFromPEM);
    OpenConverter c("raw");
    EXPECT_TRUE(c->ConvertFromMF(path, Out("out.raw")));
    EXPECT_EQ(ReadBytes(Out("out.raw")), ReadBytes(Key("public.raw")));
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, MarkforgeToMarkforgeIsRefusedAfterEmptyingTheOutput)
{
    for (const char* name : {"public.pem", "pkcs1.pem"}) {
        SCOPED_TRACE(name);
        lbGlobal.Reset();
        const std::string path = ToMarkforge(Key(name), &converter::ConvertFromPEM);
        WriteFile(Out("out.mf"), "earlier content");
        ExpectFails("markforge", &converter::ConvertFromMF, path, Out("out.mf"),
                    {Entry("ConvertFromMF", CONVERTER_CPP, "conversion not supported")});
        EXPECT_TRUE(FileExists(Out("out.mf")));
        EXPECT_EQ(ReadFile(Out("out.mf")), "");
    }
}

TEST_F(ConverterKeys, PrivateMarkforgeKeyToRawIsRefusedLeavingAnEmptyFile)
{
    const std::string path = ToMarkforge(Key("pkcs1.pem"), &converter::ConvertFromPEM);
    ExpectFails("raw", &converter::ConvertFromMF, path, Out("out.raw"),
                {Entry("ConvertFromMF", CONVERTER_CPP, "conversion not supported")});
    EXPECT_TRUE(FileExists(Out("out.raw")));
    EXPECT_EQ(ReadFile(Out("out.raw")), "");
}

TEST_F(ConverterKeys, MarkforgeOutputInMissingDirectoryIsReportedAsInputNotFound)
{
    const std::string path = ToMarkforge(Key("public.pem"), &converter::ConvertFromPEM);
    ExpectFails("pem", &converter::ConvertFromMF, path, Out("no/such/dir/out.pem"),
                {Entry(FROM_MF, CONVERTER_CPP, "Input file not found")});
}

TEST_F(ConverterKeys, MalformedMarkforgeInputFailsInReadKeyFromDisk)
{
    WriteFile(Out("bad.mf"), "markforge-rsa-key 1\nkind: private\nn: 0CA1\ne: 11\np: 3D\nend\n");
    ExpectFails("pem", &converter::ConvertFromMF, Out("bad.mf"), Out("out.pem"),
                {Entry(READ_KEY, LBRSA_CPP,
                       "Key file " + Out("bad.mf") +
                           " is not a markforge key file: line 6: expected \"q: \" and a number"),
                 Entry(FROM_MF, CONVERTER_CPP, "Boolean return value failed.")});
    // The output is opened only after the key has been read.
    EXPECT_FALSE(FileExists(Out("out.pem")));
}

TEST_F(ConverterKeys, PemInputGivenAsMarkforgeFailsInReadKeyFromDisk)
{
    OpenConverter c("pem");
    EXPECT_FALSE(c->ConvertFromMF(Key("public.pem"), Out("out.pem")));
    const Lines trail = TrailLines();
    ASSERT_EQ(trail.size(), 2u);
    EXPECT_EQ(trail[0].rfind(READ_KEY + "|" + LBRSA_CPP + "|Key file " + Key("public.pem") +
                                 " is not a markforge key file: line 1: expected",
                             0),
              0u)
        << trail[0];
    EXPECT_EQ(trail[1], Entry(FROM_MF, CONVERTER_CPP, "Boolean return value failed."));
}

TEST_F(ConverterKeys, PrivateKeyWhosePrimesAreEqualStillConvertsWithoutCrashing)
{
    // n = p * q with p == q passes the key file's checks but has no inverse
    // of q modulo p; the unchecked arithmetic must still not crash.
    WriteFile(Out("square.mf"), "markforge-rsa-key 1\nkind: private\nn: 79\ne: 03\np: 0B\nq: 0B\nd: 07\nend\n");
    OpenConverter c("pem");
    EXPECT_TRUE(c->ConvertFromMF(Out("square.mf"), Out("out.pem")));
    EXPECT_EQ(ReadFile(Out("out.pem")).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_TRUE(TrailLines().empty());
}

TEST_F(ConverterKeys, SmallPrivateKeyConvertsToTheExpectedPkcs1Numbers)
{
    // The textbook key p = 61, q = 53, e = 17, d = 2753.
    WriteFile(Out("small.mf"), "markforge-rsa-key 1\nkind: private\nn: 0CA1\ne: 11\np: 3D\nq: 35\nd: 0AC1\nend\n");
    OpenConverter c("pem");
    EXPECT_TRUE(c->ConvertFromMF(Out("small.mf"), Out("small.pem")));
    const std::string text = Openssl({"rsa", "-in", Out("small.pem"), "-text", "-noout"}).out;
    // d mod (p-1) = 53, d mod (q-1) = 49, q^-1 mod p = 38.
    for (const char* expected : {"modulus: 3233 (0xca1)", "publicExponent: 17 (0x11)", "privateExponent: 2753 (0xac1)",
                                 "prime1: 61 (0x3d)", "prime2: 53 (0x35)", "exponent1: 53 (0x35)",
                                 "exponent2: 49 (0x31)", "coefficient: 38 (0x26)"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}
