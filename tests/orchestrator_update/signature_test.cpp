// Minisign signatures: every variant our verifier must refuse (legacy, another key, a changed
// trusted comment, changed data, unreadable files), keys tried in order, and Debian's own
// minisign tool as an outside signer and verifier.
#include "orchestrator_update/signature.hpp"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/minisign_signer.hpp"
#include "support/temp_dir.hpp"

namespace corvanta::orchestrator_update {
namespace {

namespace fs = std::filesystem;
using corvanta::testing::base64;
using corvanta::testing::MinisignKey;
using corvanta::testing::read_text;
using corvanta::testing::TempDir;
using corvanta::testing::with_trusted_comment;
using corvanta::testing::write_text;

// Feeds signatures from an in-process signer and from the minisign tool to verify_signature and
// compares the error texts. These show three stages: text that does not parse is unreadable, then
// some key must match both the data and the trusted comment, and only then is that comment
// compared with the expected one. The in-process signer is itself checked against the tool, so
// that the two cannot merely agree on a wrong format. Key loading from the build setting is tested
// apart, without any signature.
constexpr std::string_view comment = "corvanta-orchestrator-manifest 15.3.0 arm";
// One text covers a legacy signature, a foreign key, changed data, a changed comment and an empty
// key list, so a caller cannot tell these apart.
constexpr std::string_view no_match = "signature does not match a trusted key";

class SignatureVerify : public ::testing::Test {
 protected:
  // The length is given because a plain literal would end at the zero byte: 26 characters come
  // before it, and the three bytes 00, 01 and FF make 29.
  const std::string data = std::string("compressed manifest bytes \0\x01\xff", 29);
  const MinisignKey trusted = MinisignKey::generate();
  const MinisignKey other = MinisignKey::generate();
};

TEST_F(SignatureVerify, Table) {
  struct Case {
    const char* name;
    std::string signature;
    std::vector<std::string> keys;
    std::string error;  // empty: verifies
    // What the verifier is given, kept apart from what was signed so that a row can make the two
    // differ.
    std::string checked_data;
  };
  const auto good = trusted.sign(data, comment);
  const Case cases[] = {
      {"prehashed by the trusted key", good, {trusted.public_key()}, "", data},
      {"legacy by the trusted key", trusted.sign(data, comment, MinisignKey::Mode::Legacy), {trusted.public_key()},
       std::string(no_match), data},
      {"by another key", other.sign(data, comment), {trusted.public_key()}, std::string(no_match), data},
      {"the trusted comment changed after signing",
       with_trusted_comment(trusted.sign(data, "corvanta-orchestrator-manifest 15.2.0 arm"), comment),
       {trusted.public_key()}, std::string(no_match), data},
      {"other data", good, {trusted.public_key()}, std::string(no_match), data + "x"},
      {"empty data signed and checked", trusted.sign("", comment), {trusted.public_key()}, "", ""},
      {"a first key that is no base64, then the trusted one", good, {"not base64 at all!", trusted.public_key()}, "",
       data},
      {"another key first, then the trusted one", good, {other.public_key(), trusted.public_key()}, "", data},
      {"a key of the wrong length first", good, {base64("Ed12345678"), trusted.public_key()}, "", data},
      {"no keys", good, {}, std::string(no_match), data},
      {"a comment for another version", trusted.sign(data, "corvanta-orchestrator-manifest 15.4.0 arm"),
       {trusted.public_key()},
       "signature is for \"corvanta-orchestrator-manifest 15.4.0 arm\", expected "
       "\"corvanta-orchestrator-manifest 15.3.0 arm\"",
       data},
      {"a comment with a trailing blank", trusted.sign(data, std::string(comment) + " "), {trusted.public_key()},
       "signature is for \"corvanta-orchestrator-manifest 15.3.0 arm \", expected "
       "\"corvanta-orchestrator-manifest 15.3.0 arm\"",
       data},
      {"a comment with a quote and a control character", trusted.sign(data, "say \"hi\"\x07"),
       {trusted.public_key()},
       "signature is for \"say \\\"hi\\\"\\u{7}\", expected \"corvanta-orchestrator-manifest 15.3.0 arm\"", data},
      {"line breaks of Windows", [&] {
         // Turns each \n into \r\n. Without dropping the \r, the verifier would see a trusted
         // comment one character longer than the one signed.
         std::string crlf;
         for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       {trusted.public_key()}, "", data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verified = verify_signature(c.checked_data, c.signature, c.keys, comment);
    // The error may be read only when verification failed, so an unexpected success gets a branch
    // of its own.
    if (c.error.empty()) EXPECT_TRUE(verified) << verified.error().message();
    else if (verified) ADD_FAILURE() << "verified";
    else EXPECT_EQ(verified.error().message(), c.error);
  }
}

TEST_F(SignatureVerify, UnreadableSignatures) {
  const auto good = trusted.sign(data, comment);
  // Cuts the signature into its four lines: untrusted comment, signature, trusted comment, global
  // signature. Text after the last \n would be lost, so this relies on the signer ending each
  // line.
  auto lines = [&] {
    std::vector<std::string> out;
    std::string line;
    for (char c : good) {
      if (c == '\n') out.push_back(std::exchange(line, {}));
      else line += c;
    }
    return out;
  }();
  // Ends each part with \n, so joining the four original lines gives the good signature back and
  // each row below spoils it in one place.
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  // The "XX" row has the right length, 2 + 72 = 74 bytes for algorithm, key id and signature, so
  // only the algorithm letters are wrong. "ED123" has valid letters but 5 bytes in all, and
  // "short" gives 5 bytes where the global signature needs 64.
  const std::string cases[] = {
      "",
      "just some text",
      join({lines[0], lines[1], lines[2]}),
      join({lines[0], lines[1], lines[2], lines[3], "more"}),
      join({"comment: x", lines[1], lines[2], lines[3]}),
      join({lines[0], lines[1], "comment: x", lines[3]}),
      join({lines[0], "!!!!", lines[2], lines[3]}),
      join({lines[0], base64("ED123"), lines[2], lines[3]}),
      join({lines[0], base64("XX" + std::string(72, 'a')), lines[2], lines[3]}),
      join({lines[0], lines[1], lines[2], base64("short")}),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto verified = verify_signature(data, text, {trusted.public_key()}, comment);
    // Leaves the test at the first row that verifies, since the next line reads the error.
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().message(), ::testing::StartsWith("unreadable signature: "));
  }
}

TEST(SignatureKeys, TheProgramTrustsTheKeyLineOfItsBuildSetting) {
  const auto key = MinisignKey::generate();
  // The setting is the base64 of the whole two-line key file, and the answer is its second line
  // alone.
  auto line = public_key_from_file_base64(base64(key.public_key_file()));
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, key.public_key());
  EXPECT_FALSE(public_key_from_file_base64("%%%"));
  EXPECT_FALSE(public_key_from_file_base64(base64("untrusted comment: x\nnot a key\n")));
  // A bare key line without the comment line above it is refused, even though the key itself is
  // good.
  EXPECT_FALSE(public_key_from_file_base64(base64(key.public_key())));

  const auto program = updater_trusted_keys();
  ASSERT_EQ(program.size(), 1u);
  // A minisign key is 2 + 8 + 32 = 42 bytes, which base64 turns into 42 / 3 * 4 = 56 characters.
  EXPECT_EQ(program[0].size(), 56u);
}

// Debian's minisign, run as a child process.
class SignatureMinisignTool : public ::testing::Test {
 protected:
  // A missing tool is a failure and not a skip. After a fatal failure here the test body does not
  // run. -W makes a key without a password, so later signing asks for none.
  void SetUp() override {
    if (std::string_view(CORVANTA_MINISIGN).empty()) FAIL() << "the minisign tool is not installed";
    ASSERT_EQ(run("-G -W -p " + arg(pub) + " -s " + arg(sec)), 0);
    write_text(data, "a manifest's compressed bytes\n");
  }

  // Quoted for the shell, so a path may hold blanks but not a single quote.
  static std::string arg(const fs::path& path) { return "'" + path.string() + "'"; }
  static int run(const std::string& arguments) {
    // Input from /dev/null keeps the tool from waiting at a prompt. The result is a wait status
    // and not a plain exit code, so callers compare it only with 0.
    const auto command = std::string(CORVANTA_MINISIGN) + " " + arguments + " </dev/null >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The key line of the tool's public-key file.
  std::string tool_key() const { return public_key_from_file_base64(base64(read_text(pub))).value(); }

  TempDir dir;
  fs::path pub = dir / "minisign.pub";
  fs::path sec = dir / "minisign.key";
  fs::path data = dir / "manifest.json.zst";
  // The tool writes to the data file's name plus .minisig when no -x is given, so this name must
  // follow from the one above.
  fs::path sig = dir / "manifest.json.zst.minisig";
};

TEST_F(SignatureMinisignTool, ItsPrehashedSignatureVerifies) {
  ASSERT_EQ(run("-S -s " + arg(sec) + " -m " + arg(data) + " -t '" + std::string(comment) + "'"), 0);
  auto verified = verify_signature(read_text(data), read_text(sig), {tool_key()}, comment);
  EXPECT_TRUE(verified) << verified.error().message();
  // One added blank must break it, which shows that the data is really hashed.
  EXPECT_FALSE(verify_signature(read_text(data) + " ", read_text(sig), {tool_key()}, comment));
}

TEST_F(SignatureMinisignTool, ItsLegacySignatureIsRefused) {
  ASSERT_EQ(run("-S -l -s " + arg(sec) + " -m " + arg(data) + " -t '" + std::string(comment) + "'"), 0);
  // The tool itself takes it, so the refusal is ours.
  ASSERT_EQ(run("-V -P " + tool_key() + " -m " + arg(data) + " -x " + arg(sig)), 0);
  auto verified = verify_signature(read_text(data), read_text(sig), {tool_key()}, comment);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), no_match);
}

TEST_F(SignatureMinisignTool, TheToolAcceptsWhatTheTestSignerMakes) {
  const auto key = MinisignKey::generate();
  write_text(sig, key.sign(read_text(data), comment));
  // Replaces the public key that SetUp made, so the tool now checks against the test signer's key.
  write_text(pub, key.public_key_file());
  EXPECT_EQ(run("-V -H -p " + arg(pub) + " -m " + arg(data) + " -x " + arg(sig)), 0) << "prehashed";
  write_text(sig, key.sign(read_text(data), comment, MinisignKey::Mode::Legacy));
  EXPECT_EQ(run("-V -p " + arg(pub) + " -m " + arg(data) + " -x " + arg(sig)), 0) << "legacy";
  // The same file passed without -H just above, so the missing prehash is the only reason left to
  // refuse it.
  EXPECT_NE(run("-V -H -p " + arg(pub) + " -m " + arg(data) + " -x " + arg(sig)), 0) << "legacy is not prehashed";
  write_text(sig, with_trusted_comment(key.sign(read_text(data), comment), "changed"));
  EXPECT_NE(run("-V -p " + arg(pub) + " -m " + arg(data) + " -x " + arg(sig)), 0) << "the comment is covered";
}

}  // namespace
}  // namespace corvanta::orchestrator_update
