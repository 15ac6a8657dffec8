// The look at PEM labels that lets the PEM conversion skip OpenSSL's
// private-key reader, checked against that reader itself.
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pemLabels.h"
#include "testSupport.h"

using recaster::HasOnlyPublicKeyBlocks;
using recaster::kMaxLabelScanBytes;
using recaster::StreamHasOnlyPublicKeyBlocks;
using testsupport::Openssl;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string Block(const std::string& label, const std::string& base64)
{
    return "-----BEGIN " + label + "-----\n" + base64 + "-----END " + label + "-----\n";
}

}  // namespace

// One RSA key, its public half, and the base64 bodies of its DER forms.
class PemLabels : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        keys = std::make_unique<TempDir>();
        Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", Key("pkcs8.pem")});
        Openssl({"rsa", "-in", Key("pkcs8.pem"), "-traditional", "-out", Key("pkcs1.pem")});
        Openssl({"rsa", "-in", Key("pkcs8.pem"), "-pubout", "-out", Key("public.pem")});
        Openssl({"rsa", "-in", Key("pkcs8.pem"), "-traditional", "-outform", "DER", "-out", Key("pkcs1.der")});
        Openssl({"base64", "-in", Key("pkcs1.der"), "-out", Key("pkcs1.b64")});
    }
    static void TearDownTestSuite() { keys.reset(); }
    static std::string Key(const std::string& name) { return keys->file(name); }
    static std::string Text(const std::string& name) { return ReadFile(Key(name)); }

    // Whether OpenSSL's reader, as the conversion calls it, finds a private key in `text`.
    bool OpensslReadsPrivateKey(const std::string& text) const
    {
        const std::string path = dir.file("probe.pem");
        WriteFile(path, text);
        const FilePtr in(std::fopen(path.c_str(), "r"));
        RSA* key = PEM_read_RSAPrivateKey(in.get(), nullptr, nullptr, nullptr);
        RSA_free(key);
        return key != nullptr;
    }

    bool StreamCheck(const std::string& path) const
    {
        const FilePtr in(std::fopen(path.c_str(), "r"));
        return in && StreamHasOnlyPublicKeyBlocks(in.get());
    }

    static std::unique_ptr<TempDir> keys;
    TempDir dir;
};
std::unique_ptr<TempDir> PemLabels::keys;

TEST_F(PemLabels, PublicKeyBlocksAloneAreOnlyPublic)
{
    const std::string pub = Text("public.pem");
    std::string crlf;
    for (char c : pub) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& text : {pub, crlf, pub + pub, "leading words\n" + pub + "trailing words\n"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(HasOnlyPublicKeyBlocks(text));
    }
}

TEST_F(PemLabels, TextWithoutAnyBoundaryCountsAsOnlyPublic)
{
    // OpenSSL finds no block at all there, so its private reader fails too.
    for (const std::string& text : {std::string(), std::string("plain text\n"), std::string("-----\n"),
                                    std::string("BEGIN PRIVATE KEY\n"), std::string(1, '\0')}) {
        EXPECT_TRUE(HasOnlyPublicKeyBlocks(text));
        EXPECT_FALSE(OpensslReadsPrivateKey(text));
    }
}

TEST_F(PemLabels, AnyOtherBoundaryIsNotOnlyPublic)
{
    const std::string pub = Text("public.pem");
    const std::vector<std::string> texts{
        Text("pkcs1.pem"),
        Text("pkcs8.pem"),
        pub + Text("pkcs1.pem"),
        Text("pkcs1.pem") + pub,
        "-----BEGIN ENCRYPTED PRIVATE KEY-----\n",
        "-----BEGIN RSA PUBLIC KEY-----\n",
        "-----BEGIN CERTIFICATE-----\n",
        "-----BEGIN PUBLIC KEY----- \n",           // a trailing blank: OpenSSL strips it, we do not judge
        "-----BEGIN PUBLIC KEY-----",              // the end of the file instead of a line end
        "-----BEGIN PUBLIC KEY-----RSA PRIVATE KEY-----\n",
        "-----BEGIN public key-----\n",
        std::string(300, 'x') + "-----BEGIN RSA PRIVATE KEY-----\n",  // inside a long line
        pub + "-----BEGIN",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(HasOnlyPublicKeyBlocks(text));
    }
}

TEST_F(PemLabels, OpensslFindsNoPrivateKeyWhereOnlyPublicBlocksAre)
{
    // The reason the shortcut is safe, asked of OpenSSL itself: the private
    // key body under a PUBLIC KEY label is not read as a private key, while
    // under RSA PUBLIC KEY it is (so that label must not be skipped).
    const std::string body = Text("pkcs1.b64");
    const std::string privateAsPublic = Block("PUBLIC KEY", body);
    ASSERT_TRUE(HasOnlyPublicKeyBlocks(privateAsPublic));
    EXPECT_FALSE(OpensslReadsPrivateKey(privateAsPublic));
    ASSERT_TRUE(HasOnlyPublicKeyBlocks(Text("public.pem")));
    EXPECT_FALSE(OpensslReadsPrivateKey(Text("public.pem")));

    const std::string privateAsRsaPublic = Block("RSA PUBLIC KEY", body);
    EXPECT_FALSE(HasOnlyPublicKeyBlocks(privateAsRsaPublic));
    EXPECT_TRUE(OpensslReadsPrivateKey(privateAsRsaPublic));
    EXPECT_TRUE(OpensslReadsPrivateKey(Text("public.pem") + Text("pkcs1.pem")));
}

TEST_F(PemLabels, StreamOfASmallRegularFileIsJudgedByItsText)
{
    EXPECT_TRUE(StreamCheck(Key("public.pem")));
    EXPECT_FALSE(StreamCheck(Key("pkcs1.pem")));
}

TEST_F(PemLabels, StreamPositionIsLeftAlone)
{
    const FilePtr in(std::fopen(Key("public.pem").c_str(), "r"));
    ASSERT_TRUE(in);
    char first[6] = {};
    ASSERT_EQ(std::fread(first, 1, 5, in.get()), 5u);
    EXPECT_TRUE(StreamHasOnlyPublicKeyBlocks(in.get()));
    EXPECT_EQ(std::ftell(in.get()), 5);
    EXPECT_EQ(std::fgetc(in.get()), Text("public.pem")[5]);
}

TEST_F(PemLabels, FilesOverTheLimitAreNotJudged)
{
    const std::string pub = Text("public.pem");
    const std::string atLimit = pub + std::string(kMaxLabelScanBytes - pub.size(), '\n');
    WriteFile(dir.file("at-limit.pem"), atLimit);
    WriteFile(dir.file("over-limit.pem"), atLimit + "\n");
    EXPECT_TRUE(StreamCheck(dir.file("at-limit.pem")));
    EXPECT_FALSE(StreamCheck(dir.file("over-limit.pem")));
}

TEST_F(PemLabels, StreamsThatAreNotRegularFilesAreNotJudged)
{
    // A pipe cannot be read twice, so it must go through OpenSSL's readers
    // as it is; a folder reads as an error.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string pub = Text("public.pem");
    ASSERT_EQ(write(fds[1], pub.data(), pub.size()), static_cast<ssize_t>(pub.size()));
    close(fds[1]);
    const FilePtr pipeIn(fdopen(fds[0], "r"));
    ASSERT_TRUE(pipeIn);
    EXPECT_FALSE(StreamHasOnlyPublicKeyBlocks(pipeIn.get()));
    EXPECT_FALSE(StreamCheck(dir.path()));
}
