// The session file under machine faults: a full disk, a read-only disk,
// temporaries left by a killed run, and reasons that reach error.log.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/storage/user_storage.h"
#include "base/files.h"
#include "base/log_capture.h"
#include "base/py_json.h"
#include "support/captured_output.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Writes a good session, disturbs the disk or the folder under it, and checks what the next call
// returns, prints, logs and leaves on disk. Each test makes its first save in a block of its own
// and then opens a new store on the same path, so later answers come from the file and not from
// the first store's memory. One secret and one names string serve all stores, so a failed read
// cannot come from a different key. The tests that need a small disk skip themselves when it
// cannot be mounted.
UserStorageSettings fault_settings_for(const std::string& file) {
    UserStorageSettings s;
    s.data_file = file;
    s.storage_secret = "TidalPixKettleNorthGlyph";
    s.key_names = "DESKTOP-01alice";
    return s;
}

// The token goes into both "token" and "jwt", so get_jwt returns it whichever of the two it reads.
// It is pasted into the JSON text without escaping: a quote or backslash in it would break the
// parse.
Json fault_session(const std::string& token) {
    return py_loads(R"({"access_token": "at", "refresh_token": "rt-secret", "expires_at": 1700003600, "token": ")" +
                    token + R"(", "jwt": ")" + token + R"(", "user": {"name": "Ana"}, "clientType": "Quenz"})");
}

// Hidden names are included, since directory_iterator leaves out only "." and "..".
std::set<std::string> fault_names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

}  // namespace

TEST(UserStorageFaults, AFullDiskNeverEmptiesTheSessionAndSaysWhyInErrorLog) {
    TempDir tmp;
    SmallTmpfs disk(tmp.file("Roaming"), 64);
    // Mounting usually needs privileges that a test run may lack.
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string file = disk.folder() + "/user_data.enc";
    {
        UserStorage first(fault_settings_for(file));
        ASSERT_TRUE(first.save_user_data(fault_session("jwt-old")));
    }
    const std::string before = read_file(file).value_or("");
    ASSERT_FALSE(before.empty());
    // Filled only after the good save, so the old session is complete and just the new one lacks
    // room.
    ASSERT_TRUE(disk.fill());

    UserStorage store(fault_settings_for(file));
    LogCapture logs;
    std::string why;
    const std::string out = stdout_of([&] { EXPECT_FALSE(store.save_user_data(fault_session("jwt-new"), &why)); });
    // This is the C library's text for ENOSPC, so the check expects English system messages.
    EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
    EXPECT_EQ(out.rfind("Error saving user data: ", 0), 0u) << out;
    EXPECT_TRUE(logs.contains(LogLevel::Error, "Error saving user data: " + why)) << logs.dump();
    EXPECT_EQ(read_file(file), before) << "the old session, byte for byte";
    // A failed save must also remove its own temporary, or a third name would show up here.
    EXPECT_EQ(fault_names_in(disk.folder()), (std::set<std::string>{".filler", "user_data.enc"}));
    // The log may give the reason but not the record's refresh token.
    EXPECT_EQ(logs.dump().find("rt-secret"), std::string::npos);

    // The next start is still signed in.
    UserStorage next(fault_settings_for(file));
    EXPECT_EQ(next.get_jwt().value_or(""), "jwt-old");
}

TEST(UserStorageFaults, StaleTemporarySessionsGoAtStartAndAtLogout) {
    TempDir tmp;
    const std::string file = tmp.file("user_data.enc");
    {
        UserStorage first(fault_settings_for(file));
        ASSERT_TRUE(first.save_user_data(fault_session("jwt-1")));
    }
    const std::string whole_session = read_file(file).value_or("");
    // What a run killed during a renewal leaves: the temporary of its save.
    const auto plant = [&] {
        // The planted names are the session's file name plus a dot and six letters or digits.
        tmp.write("user_data.enc.Ab3dE9", whole_session);
        tmp.write("user_data.enc.x0Y1z2", whole_session);
    };
    // The widget file has the same suffix as a planted one, so a cleanup that looked at the suffix
    // alone would delete it and fail here.
    const std::set<std::string> only_the_session{"user_data.enc", "widget_config.json.Ab3dE9"};
    tmp.write("widget_config.json.Ab3dE9", "not ours to remove");

    plant();
    // The capture must start before the store, because the cleanup and its message happen while
    // the store is constructed.
    LogCapture logs;
    UserStorage store(fault_settings_for(file));  // start
    EXPECT_EQ(fault_names_in(tmp.path()), only_the_session);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "[UserStorage] Copias temporales de la sesión eliminadas: 2"))
        << logs.dump();
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-1");

    // Start removed the first pair, so a new one is needed to show that logout cleans up by
    // itself.
    plant();
    EXPECT_TRUE(store.clear_user_data());  // logout
    EXPECT_EQ(fault_names_in(tmp.path()), (std::set<std::string>{"widget_config.json.Ab3dE9"}));
}

TEST(UserStorageFaults, TheReasonABadSessionFileCannotBeReadReachesErrorLog) {
    TempDir tmp;
    const std::string file = tmp.file("user_data.enc");
    {
        UserStorage first(fault_settings_for(file));
        ASSERT_TRUE(first.save_user_data(fault_session("jwt-1")));
    }
    const std::string good = read_file(file).value_or("");
    for (const std::string& content : {good.substr(0, good.size() / 2), std::string("PK\x03\x04 foreign")}) {
        ASSERT_TRUE(write_file_atomic(file, content));
        UserStorage store(fault_settings_for(file));
        LogCapture logs;
        // user_exists has to load the file, and that read is what prints and logs the reason.
        const std::string out = stdout_of([&] { EXPECT_FALSE(store.user_exists()); });
        ASSERT_EQ(out.rfind("Error loading user data: ", 0), 0u) << out;
        // The log must hold exactly the printed line, so the comparison works for both contents
        // without fixing the wording of either reason.
        std::string line = out.substr(0, out.find('\n'));
        EXPECT_TRUE(logs.contains(LogLevel::Error, line)) << logs.dump();
        EXPECT_EQ(read_file(file), content) << "left in place";
    }
}

TEST(UserStorageFaults, AReadOnlyDiskFailsTheSaveWithItsReason) {
    TempDir tmp;
    SmallTmpfs disk(tmp.file("Roaming"), 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    const std::string file = disk.folder() + "/user_data.enc";
    {
        UserStorage first(fault_settings_for(file));
        ASSERT_TRUE(first.save_user_data(fault_session("jwt-old")));
    }
    const std::string before = read_file(file).value_or("");
    ASSERT_TRUE(disk.make_read_only());
    // Construction looks for stale temporaries, and it has to get through that on a read-only disk
    // too.
    UserStorage store(fault_settings_for(file));
    std::string why;
    (void)stdout_of([&] { EXPECT_FALSE(store.save_user_data(fault_session("jwt-new"), &why)); });
    EXPECT_NE(why.find("Read-only file system"), std::string::npos) << why;
    EXPECT_EQ(read_file(file), before);
}

}  // namespace stelvane
