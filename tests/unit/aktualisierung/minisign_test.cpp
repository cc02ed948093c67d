// minisign verification: the published samples, and signatures made at test
// time with the minisign tool.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "aktualisierung/minisign.hpp"
#include "support.hpp"

namespace morvane {
namespace {

using test::base64;
using test::read_file;

// Ends in a slash so that file names read from expected.json can be appended directly.
const std::string kDir = std::string(MV_TESTDATA_DIR) + "/minisign/";

// Feeds the bytes to the verifier in pieces of piece bytes and returns the final result. substr
// clips the last piece: 300000 bytes in pieces of 7 end with a piece of 1 byte, and empty input
// makes no call at all. If the verifier cannot be created from the key and signature, that error
// is returned instead.
mv::Result<void> verify(const std::string& pub_b64, const std::string& sig_b64, const std::string& bytes,
                        size_t piece = 7) {
    auto p = MinisignPruefer::erstellen(pub_b64, sig_b64);
    if (!p) return mv::error(p.error());
    for (size_t i = 0; i < bytes.size(); i += piece) p->hinzufuegen(std::string_view(bytes).substr(i, piece));
    return p->abschliessen();
}

TEST(Minisign, PublishedSamples) {
    // The files are read raw, and the signature and key are Base64-encoded because erstellen takes
    // that form.
    auto expected = nlohmann::json::parse(std::ifstream(kDir + "expected.json"));
    int checked = 0;
    for (const auto& c : expected["cases"]) {
        std::string file = read_file(kDir + c["file"].get<std::string>());
        std::string sig = base64(read_file(kDir + c["sig"].get<std::string>()));
        std::string pub = base64(read_file(kDir + c["pub"].get<std::string>()));
        std::string expect = c["expect"];
        auto r = verify(pub, sig, file);
        // Legacy signatures cover the raw file, which would have to be held
        // in memory whole; only the digest form is accepted.
        bool valid = expect == "valid";
        EXPECT_EQ(r.has_value(), valid) << c["sig"] << " with " << c["pub"] << " over " << c["file"];
        ++checked;
    }
    // The count proves that all seven listed cases ran.
    EXPECT_EQ(checked, 7);
    // The Base64 forms as published verify too.
    EXPECT_TRUE(verify(read_file(kDir + "test.pub.b64"), read_file(kDir + "payload.txt.minisig.b64"),
                       read_file(kDir + "payload.txt")));
}

TEST(Minisign, SignaturesMadeAtTestTime) {
    test::TempDir dir;
    test::Signer signer, other;
    // Filled with i*131 mod 251, a fixed and repeatable pattern, so failures can be reproduced
    // without random data.
    std::string archive(300000, '\0');
    for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 131 % 251);
    test::write_file(dir.path / "a.tar.gz", archive);

    std::string good = signer.sign(dir.path / "a.tar.gz");
    EXPECT_TRUE(verify(signer.public_key(), good, archive, 65536));
    // At 65536 bytes per piece, the 300000 bytes go in as four full pieces and one of 37856; at 1
    // byte per piece, they take 300000 calls. Both must verify, so the result cannot depend on how
    // the input is split.
    EXPECT_TRUE(verify(signer.public_key(), good, archive, 1));

    std::string altered = archive;
    altered[150000] ^= 1;
    EXPECT_FALSE(verify(signer.public_key(), good, altered));
    // Input one byte short of the signed file, and then one byte longer, must both fail.
    EXPECT_FALSE(verify(signer.public_key(), good, archive.substr(0, archive.size() - 1)));
    EXPECT_FALSE(verify(signer.public_key(), good, archive + "x"));

    EXPECT_FALSE(verify(other.public_key(), good, archive)) << "another key";
    // A signature made with these extra arguments, labelled legacy by the message, must be
    // refused, as PublishedSamples requires for that form.
    EXPECT_FALSE(verify(signer.public_key(), signer.sign(dir.path / "a.tar.gz", "c", true), archive)) << "legacy";

    // The trusted comment is covered by the global signature.
    {
        auto p = MinisignPruefer::erstellen(signer.public_key(), good);
        ASSERT_TRUE(p);
        // The trusted comment is available right after creation, before any bytes are added.
        EXPECT_EQ(p->vertrauter_kommentar(), "timestamp:1\tfile:update.tar.gz");
    }
    std::string text = test::unbase64(good);
    size_t at = text.find("timestamp:1");
    ASSERT_NE(at, std::string::npos);
    // "timestamp:" is ten characters long, so at+10 is the digit 1, which becomes 2. Re-encoded,
    // the signature must no longer verify.
    text[at + 10] = '2';
    EXPECT_FALSE(verify(signer.public_key(), base64(text), archive)) << "altered trusted comment";
}

TEST(Minisign, MalformedKeysAndSignaturesAreErrors) {
    std::string pub = read_file(kDir + "test.pub.b64");
    std::string sig = read_file(kDir + "payload.txt.minisig.b64");
    std::string sig_file = read_file(kDir + "payload.txt.minisig");
    const std::pair<const char*, std::pair<std::string, std::string>> cases[] = {
        {"empty signature", {pub, ""}},
        {"empty key", {"", sig}},
        {"signature not Base64", {pub, "!!!!"}},
        {"signature cut", {pub, sig.substr(0, sig.size() - 4)}},
        {"signature file without global signature", {pub, base64(sig_file.substr(0, sig_file.rfind('\n', sig_file.size() - 2) + 1))}},
        {"signature given as the raw file", {pub, sig_file}},
        {"key given as the signature", {pub, pub}},
        {"signature given as the key", {sig, sig}},
        {"huge signature", {pub, std::string(1 << 20, 'A')}},
    };
    for (const auto& [name, input] : cases)
        EXPECT_FALSE(MinisignPruefer::erstellen(input.first, input.second)) << name;
}

TEST(Minisign, CarriageReturnLineEndsAccepted) {
    std::string sig_file = read_file(kDir + "payload.txt.minisig");
    std::string crlf;
    // Every LF, including the last, becomes CRLF, and verification must still succeed.
    for (char c : sig_file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify(read_file(kDir + "test.pub.b64"), base64(crlf), read_file(kDir + "payload.txt")));
}

}  // namespace
}  // namespace morvane
