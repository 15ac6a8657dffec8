// The agent's command line through the built binary: the health check, key
// folder loading and its refusals, usage errors, the audit log file and
// the stop on SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <memory>

#include "agentClient.h"
#include "agentProcess.h"
#include "testKeys.h"
#include "testSupport.h"

using agenttest::Pattern;

namespace {

class AgentCli : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        keys = std::make_unique<testsupport::TempDir>();
        std::string error;
        ASSERT_TRUE(testsupport::MakeRsaKey(keys->path(), "a", 2048, first, error)) << error;
        ASSERT_TRUE(testsupport::MakeRsaKey(keys->path(), "b", 2048, second, error)) << error;
    }
    static void TearDownTestSuite() { keys.reset(); }

    static testsupport::ProcessResult RunAgent(std::vector<std::string> args)
    {
        args.insert(args.begin(), agenttest::AgentPath());
        return testsupport::Run(args);
    }

    // "SHA256:" and openssl's SHA-256 of the DER public key.
    std::string Fingerprint(const testsupport::TestRsaKey& key)
    {
        const std::string der = dir.file("public.der");
        testsupport::Openssl({"pkey", "-pubin", "-in", key.publicPem, "-outform", "DER", "-out", der});
        return "SHA256:" + testsupport::Openssl({"dgst", "-sha256", "-r", der}).out.substr(0, 64);
    }

    std::string KeyFolder()
    {
        const std::string folder = dir.file("keys");
        ::mkdir(folder.c_str(), 0700);
        return folder;
    }

    static inline std::unique_ptr<testsupport::TempDir> keys;
    static inline testsupport::TestRsaKey first, second;
    testsupport::TempDir dir;
};

TEST_F(AgentCli, CheckListsBothKeyFileKinds)
{
    const std::string folder = KeyFolder();
    testsupport::WriteFile(folder + "/beta.pem", testsupport::ReadFile(second.privatePem));
    testsupport::WriteFile(folder + "/alpha.markforge", testsupport::ReadFile(first.keyFile));
    testsupport::WriteFile(folder + "/notes.txt", "not a key");
    const auto result = RunAgent({"--key-dir", folder, "--check"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "alpha " + Fingerprint(first) + "\nbeta " + Fingerprint(second) + "\n");
    EXPECT_EQ(result.err, "");
}

TEST_F(AgentCli, FilesWithBadKeyNamesAreSkipped)
{
    const std::string folder = KeyFolder();
    testsupport::WriteFile(folder + "/good.pem", testsupport::ReadFile(first.privatePem));
    testsupport::WriteFile(folder + "/.hidden.pem", testsupport::ReadFile(second.privatePem));
    testsupport::WriteFile(folder + "/with space.pem", testsupport::ReadFile(second.privatePem));
    const auto result = RunAgent({"--key-dir", folder, "--check"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "good " + Fingerprint(first) + "\n");
    EXPECT_NE(result.err.find("\"file\":\".hidden.pem\""), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("\"file\":\"with space.pem\""), std::string::npos) << result.err;
}

TEST_F(AgentCli, EmptyFolderFailsTheCheck)
{
    const auto result = RunAgent({"--key-dir", KeyFolder(), "--check"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "markforge-agent: no keys to serve\n");
}

TEST_F(AgentCli, UnreadableKeyFailsTheStart)
{
    const std::string folder = KeyFolder();
    testsupport::WriteFile(folder + "/broken.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const auto result = RunAgent({"--key-dir", folder, "--check"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("markforge-agent: " + folder + "/broken.pem: "), std::string::npos) << result.err;
}

TEST_F(AgentCli, PublicMarkforgeKeyCannotSign)
{
    const std::string folder = KeyFolder();
    const std::string publicFile = folder + "/pub.markforge";
    testsupport::RunRecaster({"--convertkey", "-i", first.publicPem, "-o", publicFile, "-I", "pem", "-O", "markforge"});
    ASSERT_TRUE(testsupport::FileExists(publicFile));
    const auto result = RunAgent({"--key-dir", folder, "--check"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "markforge-agent: " + publicFile + ": a public key cannot sign\n");
}

TEST_F(AgentCli, UsageErrors)
{
    EXPECT_EQ(RunAgent({}).status, 2);
    EXPECT_EQ(RunAgent({"--key-dir", dir.file("missing")}).status, 2);
    EXPECT_EQ(RunAgent({"--key-dir", KeyFolder(), "--token", "t"}).status, 2);
    EXPECT_EQ(RunAgent({"--key-dir", KeyFolder(), "--read-timeout", "0"}).status, 2);
    const auto version = RunAgent({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("markforge-agent ", 0), 0u);
}

TEST_F(AgentCli, UsageErrorsNameWhatIsMissing)
{
    const auto none = RunAgent({"--check"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "markforge-agent: give --key-dir, --pkcs11-uri, or --pkcs11-module with --token (see --help)\n");
    const auto moduleAlone = RunAgent({"--key-dir", KeyFolder(), "--pkcs11-module", "/dev/null", "--check"});
    EXPECT_EQ(moduleAlone.status, 2);
    EXPECT_EQ(moduleAlone.err, "markforge-agent: --pkcs11-module needs --token or --pkcs11-uri\n");
    EXPECT_EQ(moduleAlone.out, "");
}

TEST_F(AgentCli, AuditLogFileAndStopOnSigint)
{
    const std::string folder = KeyFolder();
    testsupport::WriteFile(folder + "/dev.pem", testsupport::ReadFile(first.privatePem));
    const std::string log = dir.file("audit.log");
    testsupport::WriteFile(log, "earlier line\n");
    agenttest::AgentProcess agent(dir.path());
    std::string error;
    ASSERT_TRUE(agent.Start({"--key-dir", folder, "--audit-log", log}, error)) << error;
    EXPECT_EQ(agenttest::Exchange(agent.Port(), agenttest::MakeRequest("dev", Pattern(64), "S=64;")).size(), 256u);
    EXPECT_EQ(agent.Stop(SIGINT), 0);
    const std::string text = testsupport::ReadFile(log);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);
    EXPECT_NE(text.find("\"event\":\"request\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"event\":\"stop\",\"signed\":1,\"refused\":0"), std::string::npos) << text;
    EXPECT_EQ(agent.Errors(), "");
}

}  // namespace
