#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>

#include "bridge/speicher.hpp"
#include "mv/durable_file.hpp"
#include "shell_fixture.hpp"

namespace morvane::test {
namespace {

TEST(Speicher, KeyRule) {
    struct Case {
        std::string key;
        bool ok;
    } cases[] = {
        {"tokens", true},        {"", false},          {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
        {"a b", false},          {"a/b", false},       {"s\xc3\xa9", false},         {"A.z_0-9", true},
        {"Tokens", true},
    };
    for (const auto& c : cases) {
        auto item = schluesselbund_eintrag(c.key);
        EXPECT_EQ(static_cast<bool>(item), c.ok) << c.key;
        if (item) {
            EXPECT_EQ(item->service, "com.morvane.desktop.live");
            EXPECT_EQ(item->account, c.key);
        } else {
            EXPECT_EQ(item.error(), "key");
        }
    }
}

TEST(Speicher, FileNameCleaning) {
    EXPECT_EQ(dateiname_bereinigen("a/b:c\\d.pgn"), "abcd.pgn");
    EXPECT_EQ(dateiname_bereinigen("//::"), "Morvane.txt");
    EXPECT_EQ(dateiname_bereinigen(""), "Morvane.txt");
    EXPECT_EQ(dateiname_bereinigen(std::string(200, 'n')), std::string(120, 'n'));
    EXPECT_EQ(dateiname_bereinigen(std::string("a\0b", 3)), "ab");
    EXPECT_EQ(dateiname_bereinigen(" Partie\t1 "), " Partie\t1 ");  // nothing else is dropped or trimmed
    EXPECT_EQ(dateiname_bereinigen(std::string(119, 'x') + "\xc3\xa4\xc3\xa4"), std::string(119, 'x') + "\xc3\xa4");
}

TEST_F(ShellTest, SecureStorageRoundTripsBytesUnchanged) {
    const std::string value = "{\"access\":\"\xe2\x99\x9e\",\"n\":1}\n";
    ASSERT_TRUE(secure_set(*app, "tokens", value));
    EXPECT_EQ(fake.keyring.secrets.at({"com.morvane.desktop.live", "tokens"}), value);
    auto got = secure_get(*app, "tokens");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, value);
    ASSERT_TRUE(secure_remove(*app, "tokens"));
    EXPECT_EQ(*secure_get(*app, "tokens"), std::nullopt);
    EXPECT_TRUE(secure_remove(*app, "tokens")) << "removing a missing item succeeds";
}

TEST_F(ShellTest, SecureStorageLimitsAndErrors) {
    EXPECT_TRUE(secure_set(*app, "big", std::string(65536, 'v')));
    EXPECT_EQ(secure_set(*app, "big", std::string(65537, 'v')).error(), "too large");
    std::string two_byte;
    for (int i = 0; i < 40000; ++i) two_byte += "\xc3\xa4";
    EXPECT_EQ(secure_set(*app, "big", two_byte).error(), "too large");
    const int calls = fake.keyring.calls;
    EXPECT_EQ(secure_set(*app, "bad key", std::string(70000, 'v')).error(), "too large");
    EXPECT_EQ(secure_get(*app, "bad key").error(), "key");
    EXPECT_EQ(fake.keyring.calls, calls) << "rejected input never reaches the keyring";

    fake.keyring.secrets[{"com.morvane.desktop.live", "binary"}] = "\xff\xfe";
    EXPECT_EQ(secure_get(*app, "binary").error(), "keychain");

    fake.keyring.fails = true;
    EXPECT_EQ(secure_get(*app, "tokens").error(), "keychain");
    EXPECT_EQ(secure_set(*app, "tokens", "x").error(), "keychain");
    EXPECT_EQ(secure_remove(*app, "tokens").error(), "keychain");
}

class SaveFileTest : public ShellTest {
protected:
    // The dialog waits on the main thread; the command's worker waits for it.
    // `done` is set after the answer, so the answer is complete once it
    // reads true.
    mv::Result<bool> save(const std::string& name, const std::string& text) {
        std::optional<mv::Result<bool>> out;
        std::atomic<bool> done = false;
        std::thread worker([&] {
            out.emplace(save_file(*app, "w-partie", name, text));
            done = true;
        });
        EXPECT_TRUE(fake.application.drain_until([&] { return done.load(); }));
        worker.join();
        return std::move(*out);
    }
};

TEST_F(SaveFileTest, SavesExactlyTheTextWhereTheUserChose) {
    const auto path = dir / "partie.pgn";
    fake.dialogs.answer = mv::Result<std::string>(path.string());
    auto saved = save("Partie: 1/2", "1. e4 e5\r\n");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(*saved);
    EXPECT_EQ(fake.dialogs.proposed_names.back(), "Partie 12");
    EXPECT_EQ(fake.dialogs.save_parents.back(), "w-partie") << "the dialog belongs to the window that asked";
    EXPECT_EQ(fake.documents.saved.at(path.string()), "1. e4 e5\r\n");

    ASSERT_TRUE(*save("leer", ""));
    EXPECT_EQ(fake.documents.saved.at(path.string()), "");
}

TEST_F(SaveFileTest, TheTemporaryFileOfACrashedSaveBesideTheChosenFileGoes) {
    // Documents were once saved through the durable writer; one that a
    // crash cut short left its temporary file beside the document. Written
    // an hour ago, it is older than this process, whose id it bears.
    std::filesystem::create_directories(dir);
    const auto path = dir / "partie.pgn";
    const auto leftover = mv::durable_temporary_path(path, 0);
    std::ofstream(leftover) << "1. e4";
    const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), hour_ago, 0), 0);
    fake.dialogs.answer = mv::Result<std::string>(path.string());
    ASSERT_TRUE(*save("partie", "1. d4"));
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

TEST_F(SaveFileTest, CancelPathAndWriteFailures) {
    fake.dialogs.answer = std::nullopt;
    auto cancelled = save("x", "text");
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);

    fake.dialogs.answer = mv::Result<std::string>(mv::error("not a local file"));
    EXPECT_EQ(save("x", "text").error(), "path");
    EXPECT_TRUE(fake.documents.saved.empty()) << "nothing is saved without a place";

    fake.dialogs.answer = mv::Result<std::string>((dir / "x.txt").string());
    fake.documents.fails = "x.txt: No space left on device";
    EXPECT_EQ(save("x", "text").error(), "write");
}

}  // namespace
}  // namespace morvane::test
