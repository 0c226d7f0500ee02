/*
 * Runs the client's login against a scripted peer and checks the bytes it sends, then covers the
 * stored password file and the scrambler. A login test scripts the replies, connects, logs in,
 * closes the connection, joins the peer and only then reads the recorded requests. The expected
 * digest is computed here with OpenSSL, apart from the login code under test. The store tests
 * point HOME at a temporary directory, while the scrambler tests work on plain buffers.
 */
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/api_wrappers.h"
#include "core/error_codes.h"
#include "core/log.h"
#include "core/login.h"
#include "core/record_free.h"
#include "core/scramble.h"
#include "support/fake_peer.h"

namespace {

// The digest may contain zero bytes, so the string is built with an explicit length of 16.
std::string md5(const unsigned char* data, size_t len) {
    unsigned char digest[16];
    unsigned int n = 0;
    EVP_Digest(data, len, digest, &n, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// The digest as the protocol defines it, before zero bytes are replaced.
std::string rawDigest(const std::string& challenge, const std::string& password) {
    // The hash input is fixed at 114 bytes: 64 for the challenge and 50 for the password, with
    // unused places left zero. The password copy has no bound of its own, so callers must pass at
    // most 50 bytes.
    unsigned char buf[114] = {};
    // Only the part before the first zero byte counts. The password still starts at offset 64,
    // however short that part is.
    size_t challengeLen = strnlen(challenge.data(), 64);
    std::memcpy(buf, challenge.data(), challengeLen);
    std::memcpy(buf + 64, password.data(), password.size());
    return md5(buf, sizeof(buf));
}

// Works on its own copy, so the raw digest of the caller stays as it was. The length remains 16.
std::string withoutZeroBytes(std::string digest) {
    for (char& c : digest) {
        if (c == 0) c = 1;
    }
    return digest;
}

// Contains no zero byte, so all 64 bytes enter the digest unless a test puts a zero in.
std::string patternChallenge() {
    std::string challenge(64, '\0');
    for (int i = 0; i < 64; i++) challenge[i] = static_cast<char>('A' + i % 26);
    return challenge;
}

// Both fields stay empty when no login response was recorded or it could not be unpacked, which
// makes the comparisons in the tests fail.
struct LoginExchange {
    std::string response;
    std::string username;
};

// Scripts a challenge, the client's response and the server's verdict.
void scriptLogin(FakePeer& peer, const std::string& challenge, int verdict,
                 const std::vector<std::pair<int, std::string>>& errors = {}, int protocol = PROT_NATIVE) {
    authRequestOut out{const_cast<char*>(challenge.data())};
    FakeReply verdictReply = FakeReply::status(verdict);
    if (!errors.empty()) verdictReply.errors(errors, protocol);
    // The first request is answered with the challenge and the second with the verdict. The script
    // does not name the API numbers it expects; tests that care count them afterwards with
    // countApi.
    peer.expectRequest()
        .reply(FakeReply::status(0).record(&out, "authRequestOut_PI", protocol))
        .expectRequest()
        .reply(verdictReply);
}

// Replies must be scripted before this call, because it starts the peer. A fatal ASSERT needs a
// void function, so this only records a failure and callers must check the result for null
// themselves.
ClientConn* connectAs(FakePeer& peer, const char* user, const char* zone) {
    peer.start();
    RErrMsg err{};
    ClientConn* conn = openConnection("127.0.0.1", peer.port(), user, zone, 0, &err);
    EXPECT_NE(conn, nullptr) << err.msg;
    return conn;
}

// Takes the first request with API number 704, the one that carries the digest. The protocol must
// be the one the client packed with, or the record cannot be read. The values are copied out
// before the record is freed.
LoginExchange responseOf(const FakePeer& peer, int protocol = PROT_NATIVE) {
    LoginExchange exchange;
    for (const FakeReceived& msg : peer.requests()) {
        if (msg.header.intInfo != 704) continue;
        auto* inp = static_cast<authResponseInp*>(msg.unpack("authResponseInp_PI", protocol));
        if (inp == nullptr) break;
        exchange.response.assign(inp->response, 16);
        exchange.username = inp->username ? inp->username : "";
        freeRecord(inp);
    }
    return exchange;
}

int countApi(const FakePeer& peer, int api) {
    int n = 0;
    for (const FakeReceived& msg : peer.requests()) n += msg.header.intInfo == api;
    return n;
}

// A password whose digest with the challenge has a zero byte.
std::string passwordWithZeroInDigest(const std::string& challenge) {
    // The loop has no upper limit but ends soon: about 6% of 16-byte digests contain a zero byte.
    // With a fixed challenge it finds the same password on each run.
    for (int i = 0;; i++) {
        std::string candidate = "pw" + std::to_string(i);
        if (rawDigest(challenge, candidate).find('\0') != std::string::npos) return candidate;
    }
}

TEST(Login, ResponseDigestFollowsTheHashInputRules) {
    std::string zeroAt10 = patternChallenge();
    zeroAt10[10] = '\0';
    struct Case {
        const char* name;
        std::string challenge;
        std::string password;
    };
    const std::string plain = patternChallenge();
    // The cases cover the edges of the 114-byte input: a password that fills its part to the last
    // byte, a challenge of which only bytes 0 to 9 count, and a digest that needs the zero
    // replacement.
    const Case cases[] = {
        {"ordinary password", plain, "secret"},
        {"50-character password fills bytes 64..113", plain, std::string(50, 'p')},
        {"challenge cut at its first zero byte", zeroAt10, "secret"},
        {"digest with a zero byte", plain, passwordWithZeroInDigest(plain)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePeer peer;
        scriptLogin(peer, c.challenge, 0);
        ClientConn* conn = connectAs(peer, "alice", "tempZone");
        ASSERT_NE(conn, nullptr);
        EXPECT_EQ(loginWithPassword(conn, c.password.c_str()), 0);
        EXPECT_EQ(conn->authenticated, 1);
        // The connection is closed before the join, and the requests are read after it. The other
        // connecting tests keep the same order.
        closeConnection(conn);
        peer.join();
        LoginExchange sent = responseOf(peer);
        EXPECT_EQ(sent.response, withoutZeroBytes(rawDigest(c.challenge, c.password)));
        EXPECT_EQ(sent.response.find('\0'), std::string::npos);
        EXPECT_EQ(sent.username, "alice#tempZone");
    }
    // Bytes behind the first zero of the challenge do not count.
    std::string other = zeroAt10;
    // This checks the helper above, not the client: strnlen stops at 10 for both challenges, so
    // the change at index 20 must not matter.
    other[20] = '!';
    EXPECT_EQ(rawDigest(zeroAt10, "x"), rawDigest(other, "x"));
}

TEST(Login, EmptyZoneEndsTheUserNameWithHash) {
    FakePeer peer;
    scriptLogin(peer, patternChallenge(), 0);
    ClientConn* conn = connectAs(peer, "alice", "");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(loginWithPassword(conn, "pw"), 0);
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(responseOf(peer).username, "alice#");
}

TEST(Login, SecondLoginSendsNothing) {
    FakePeer peer;
    // Only one exchange is scripted, so the two later logins have to return 0 from the
    // connection's state alone. The counts at the end confirm one request of each kind.
    scriptLogin(peer, patternChallenge(), 0);
    ClientConn* conn = connectAs(peer, "alice", "z");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(loginWithPassword(conn, "pw"), 0);
    EXPECT_EQ(loginWithPassword(conn, "pw"), 0);
    EXPECT_EQ(loginFromStore(conn), 0);
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(countApi(peer, 703), 1);
    EXPECT_EQ(countApi(peer, 704), 1);
}

TEST(Login, RefusedResponseReportsTheErrorStack) {
    FakePeer peer;
    // The verdict carries an error stack besides its status, and both must reach stderr: the stack
    // as "Level 0" and the status as the named log line.
    scriptLogin(peer, patternChallenge(), CAT_INVALID_AUTHENTICATION, {{CAT_INVALID_AUTHENTICATION, "wrong password"}});
    ClientConn* conn = connectAs(peer, "alice", "z");
    ASSERT_NE(conn, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loginWithPassword(conn, "bad"), CAT_INVALID_AUTHENTICATION);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(conn->authenticated, 0);
    EXPECT_NE(printed.find("Level 0: wrong password\n"), std::string::npos);
    EXPECT_NE(printed.find("rcAuthResponse failed with error -826000 CAT_INVALID_AUTHENTICATION \n"),
              std::string::npos);
    // The refused password must not show up in what is printed.
    EXPECT_EQ(printed.find("bad"), std::string::npos);
    closeConnection(conn);
    peer.join();
}

TEST(Login, RefusedChallengeRequestStopsTheLogin) {
    FakePeer peer;
    // Only the challenge request gets a reply. The login must return its status and send no 704
    // request.
    peer.expectRequest().reply(FakeReply::status(CAT_INVALID_USER));
    ClientConn* conn = connectAs(peer, "mallory", "z");
    ASSERT_NE(conn, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(loginWithPassword(conn, "pw"), CAT_INVALID_USER);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("rcAuthRequest failed with error -827000 CAT_INVALID_USER"),
              std::string::npos);
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(countApi(peer, 704), 0);
}

TEST(Login, OverlongPasswordIsRefusedBeforeSending) {
    FakePeer peer;
    ClientConn* conn = connectAs(peer, "alice", "z");
    ASSERT_NE(conn, nullptr);
    // The hash input has room for 50 password bytes, so 51 is the first length refused. No reply
    // is scripted, and not even the challenge may be requested.
    EXPECT_EQ(loginWithPassword(conn, std::string(51, 'p').c_str()), PASSWORD_EXCEEDS_MAX_SIZE);
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(countApi(peer, 703), 0);
}

TEST(Login, AnonymousLoginFromStoreUsesTheEmptyPassword) {
    FakePeer peer;
    std::string challenge = patternChallenge();
    scriptLogin(peer, challenge, 0);
    ClientConn* conn = connectAs(peer, "anonymous", "z");
    ASSERT_NE(conn, nullptr);
    // This test sets up no password file. The digest must match one whose 50 password bytes are
    // all zero.
    EXPECT_EQ(loginFromStore(conn), 0);
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(responseOf(peer).response, withoutZeroBytes(rawDigest(challenge, "")));
}

class StoredPassword : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it must be writable and is read only
        // after the call.
        char tmpl[] = "/tmp/nimbo_login_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        std::filesystem::create_directories(home_ + "/.nimbo");
        const char* old = std::getenv("HOME");
        oldHome_ = old ? old : "";
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        // Overwriting also restores HOME after the test that unsets it.
        setenv("HOME", oldHome_.c_str(), 1);
        std::filesystem::remove_all(home_);
    }
    // Writes the file scrambled for the modification time it then gets.
    void writeStore(const std::string& plain, mode_t mode = 0600) {
        // The modification time is part of the scrambling key, so the file must end up with
        // exactly this value for the reader to recover the text.
        const long long mtime = 1700000123;
        std::string scrambled(plain.size(), '\0');
        scrambleWithTime(plain.c_str(), mtime, 0, scrambled.data());
        std::string path = home_ + "/.nimbo/.nimboA";
        std::ofstream(path) << scrambled << "\n";
        chmod(path.c_str(), mode);
        // Must come after the write, which would set the time anew. The temporary stream above is
        // closed at the end of its statement, so nothing is flushed later.
        timeval times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        utimes(path.c_str(), times);
    }
    std::string home_;
    std::string oldHome_;
};

TEST_F(StoredPassword, ReadsTheUnscrambledPassword) {
    writeStore("s3cret pass");
    char password[MAX_PASSWORD_LEN + 1] = {};
    // Starts at -1 so that the 0 expected below proves the flag was written.
    int temporary = -1;
    EXPECT_EQ(readStoredPassword(password, &temporary), 0);
    EXPECT_STREQ(password, "s3cret pass");
    EXPECT_EQ(temporary, 0);
}

TEST_F(StoredPassword, TemporaryMarkerIsCut) {
    // The marker and everything behind it are dropped, which leaves the five characters "tmpPw"
    // and sets the flag.
    writeStore("tmpPw%TEMPORARY_PW%rest");
    char password[MAX_PASSWORD_LEN + 1] = {};
    int temporary = 0;
    EXPECT_EQ(readStoredPassword(password, &temporary), 0);
    EXPECT_STREQ(password, "tmpPw");
    EXPECT_EQ(temporary, 1);
}

TEST_F(StoredPassword, Refusals) {
    char password[MAX_PASSWORD_LEN + 1] = {};
    // The order matters: the first call needs the file to be absent, the second finds it readable
    // by group and others, and the last runs without HOME.
    EXPECT_EQ(readStoredPassword(password), UNABLE_TO_STAT_FILE);
    writeStore("pw", 0644);
    EXPECT_EQ(readStoredPassword(password), FILE_OPEN_ERR);
    unsetenv("HOME");
    EXPECT_EQ(readStoredPassword(password), ENVIRONMENT_VAR_HOME_NOT_DEFINED);
}

TEST_F(StoredPassword, LoginFromStoreUsesTheFile) {
    writeStore("fromFile");
    FakePeer peer;
    std::string challenge = patternChallenge();
    scriptLogin(peer, challenge, 0);
    ClientConn* conn = connectAs(peer, "alice", "z");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(loginFromStore(conn), 0);
    closeConnection(conn);
    peer.join();
    EXPECT_EQ(responseOf(peer).response, withoutZeroBytes(rawDigest(challenge, "fromFile")));
}

TEST(Login, VerboseTracesCarryNoSecrets) {
    FakePeer peer;
    std::string challenge = patternChallenge();
    scriptLogin(peer, challenge, 0, {}, PROT_XML);
    // A third reply, for the password change that follows the two login requests.
    peer.expectRequest().reply(FakeReply::status(0));
    ClientConn* conn = connectAs(peer, "alice", "z");
    ASSERT_NE(conn, nullptr);
    // Set after connecting so that both calls below pack their records as XML, which matches the
    // scripted replies and makes the trace searchable as text.
    conn->nimboProt = PROT_XML;
    // Above 7 the framing traces every record text.
    int savedLevel = getLogVerbosity();
    setLogVerbosity(LOG_DEBUG3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(loginWithPassword(conn, "topSecret"), 0);
    char scrambled[MAX_PASSWORD_LEN + 1];
    // The new password is scrambled with the old one as key, so this text is as sensitive as the
    // password and is searched for below.
    scramblePasswordForChange("newSecret", "topSecret", scrambled);
    char arg0[] = "userpw", arg1[] = "alice", arg2[] = "password", empty[] = "";
    userAdminInp change{arg0, arg1, arg2, scrambled, empty, empty, empty, empty, empty, empty};
    EXPECT_EQ(apiUserAdmin(conn, &change), 0);
    std::string traced = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    setLogVerbosity(savedLevel);
    closeConnection(conn);
    peer.join();

    // These two checks prove that tracing was active. Without them the searches for secrets would
    // also pass on an empty trace.
    EXPECT_NE(traced.find("sending msg: \n<authResponseInp_PI>"), std::string::npos);
    EXPECT_NE(traced.find("<username>alice#z</username>"), std::string::npos);
    EXPECT_EQ(traced.find("topSecret"), std::string::npos);
    EXPECT_EQ(traced.find(scrambled), std::string::npos);
    std::string response = responseOf(peer, PROT_XML).response;
    ASSERT_EQ(response.size(), 16u);
    // The 16 response bytes are searched for in base64 form, as 24 characters. The encoder adds a
    // zero byte, so the buffer can be used as a C string.
    unsigned char encoded[64];
    unsigned long encodedLen = sizeof(encoded);
    ASSERT_EQ(
        base64_encode(reinterpret_cast<const unsigned char*>(response.data()), response.size(), encoded, &encodedLen),
        0);
    EXPECT_EQ(traced.find(reinterpret_cast<char*>(encoded)), std::string::npos);
}

// ---- scrambler ---------------------------------------------------------------

TEST(Scramble, SharedConstantsAreWellFormed) {
    // A set drops duplicates, so its size shows that the characters are distinct. A repeated one
    // would make the substitution impossible to undo.
    std::set<char> wheel(SCRAMBLE_WHEEL, SCRAMBLE_WHEEL + SCRAMBLE_WHEEL_LEN);
    EXPECT_EQ(wheel.size(), 77u);
    for (char c : wheel) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c)) && c != ' ');
    std::set<char> pad(PASSWORD_PAD_TEXT, PASSWORD_PAD_TEXT + PASSWORD_PAD_TEXT_LEN);
    EXPECT_EQ(pad.size(), 50u);
    // Padding is scrambled together with the new password. A character missing from the wheel
    // would pass through unchanged and stay readable.
    for (char c : pad) EXPECT_TRUE(wheel.count(c));
}

TEST(Scramble, EveryVariantIsUndoneByItsInverse) {
    // The inputs include the empty text, characters that are not substituted and a text of 120
    // bytes, longer than the 61-byte key stream.
    const std::string texts[] = {"", "a", "Password123", "with space and ~ tilde", std::string(120, 'x')};
    for (const std::string& textString : texts) {
        const char* text = textString.c_str();
        SCOPED_TRACE(text);
        std::string buf(textString.size() + 1, '\0'), back(textString.size() + 1, '\0');
        scrambleWithKey(text, "key", buf.data());
        descrambleWithKey(buf.c_str(), "key", back.data());
        EXPECT_STREQ(back.c_str(), text);
        scrambleWithKeyChained(text, "key", buf.data());
        descrambleWithKeyChained(buf.c_str(), "key", back.data());
        EXPECT_STREQ(back.c_str(), text);
        scrambleWithTime(text, 123456789, 0, buf.data());
        descrambleWithTime(buf.c_str(), 123456789, 0, back.data());
        EXPECT_STREQ(back.c_str(), text);
    }
}

TEST(Scramble, SubstitutionRules) {
    char out[128];
    // Space and '~' keep their places at index 1 and 3, so only the letters can differ from the
    // input.
    scrambleWithKey("a b~c", "k", out);
    EXPECT_EQ(out[1], ' ');
    EXPECT_EQ(out[3], '~');
    EXPECT_NE(std::string(out), "a b~c");

    // The key stream repeats after 61 bytes.
    std::string same(62, 'a');
    // Equal letters make the key stream visible: index 61 uses the same key byte as index 0, while
    // the first 61 outputs are not all alike.
    scrambleWithKey(same.c_str(), "k", out);
    EXPECT_EQ(out[61], out[0]);
    EXPECT_NE(std::string(out, 61), std::string(61, out[0]));

    // Only the first 100 bytes of the key count.
    std::string longKey(100, 'k');
    char withTail[16], withoutTail[16], changed[16];
    scrambleWithKey("Secret", (longKey + "tail").c_str(), withTail);
    scrambleWithKey("Secret", longKey.c_str(), withoutTail);
    EXPECT_STREQ(withTail, withoutTail);
    // Index 99 is the last byte that counts. Changing it must change the result, whereas the tail
    // from index 100 on did not.
    longKey[99] = 'j';
    scrambleWithKey("Secret", longKey.c_str(), changed);
    EXPECT_STRNE(changed, withoutTail);
}

TEST(Scramble, PasswordChangePadding) {
    struct Case {
        size_t length;
        size_t sentLength;
    };
    // Lengths 1 and 24 are padded to 40, with 39 and 16 pad characters. Length 25 is sent as it
    // is, and 60 is cut to 50.
    for (const Case& c : {Case{24, 40}, Case{25, 25}, Case{1, 40}, Case{50, 50}, Case{60, 50}}) {
        SCOPED_TRACE(c.length);
        std::string newPassword;
        for (size_t i = 0; i < c.length; i++) newPassword += static_cast<char>('A' + i % 26);
        char sent[MAX_PASSWORD_LEN + 1];
        scramblePasswordForChange(newPassword.c_str(), "oldPw", sent);
        char plain[MAX_PASSWORD_LEN + 1];
        // Undoing only the scrambling exposes the padded text, so the password and the start of
        // the pad text can be checked separately.
        descrambleWithKey(sent, "oldPw", plain);
        ASSERT_EQ(std::strlen(plain), c.sentLength);
        std::string kept = newPassword.substr(0, std::min<size_t>(c.length, 50));
        EXPECT_EQ(std::string(plain).substr(0, kept.size()), kept);
        EXPECT_EQ(std::string(plain).substr(kept.size()), std::string(PASSWORD_PAD_TEXT, c.sentLength - kept.size()));
        char recovered[MAX_PASSWORD_LEN + 1];
        // The full inverse also removes the padding. For 60 characters it returns the first 50, as
        // the rest was never sent.
        unscramblePasswordChange(sent, "oldPw", recovered);
        EXPECT_EQ(std::string(recovered), kept);
    }
}

}  // namespace
