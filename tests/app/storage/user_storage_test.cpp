// ctest: TIMEOUT 120
// The session file: its bytes as Python's cryptography reads them, the cache
// rules, unreadable files and concurrent use.
#include "app/storage/user_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/storage/fernet.h"
#include "app/storage/fernet_peer.h"
#include "app/storage/storage_key.h"
#include "base/files.h"
#include "base/py_json.h"
#include "support/captured_output.h"
#include "support/temp_dir.h"

namespace stelvane {

namespace {

// Runs the session store on real files in a temporary folder and reads the results back through a
// second store, through Fernet directly or through Python. These two constants feed both
// settings_for and the peer's jobs, so both sides derive the same key. A store answers from memory
// once it holds a record that is not empty, so tests that want the file's content open a new store
// or clear the old one, while the cache tests change the file behind a store on purpose. Failures
// are recognised by the line they print on standard output.
const std::string kSecret = "TidalPixKettleNorthGlyph";
const std::string kNames = "DESKTOP-01alice";

// The defaults match the key in the peer's jobs. Passing other names or another secret gives a
// store that cannot open the usual file.
UserStorageSettings settings_for(const std::string& file, const std::string& names = kNames,
                                 const std::string& secret = kSecret) {
    UserStorageSettings s;
    s.data_file = file;
    s.storage_secret = secret;
    s.key_names = names;
    return s;
}

// Has each field the tests ask for, with expires_at 3600 after timestamp. The tests recognise this
// record by its token "jwt-1".
Json full_record() {
    return py_loads(R"({"access_token": "at-1", "refresh_token": "rt-1", "id_token": "idt-1",
        "expires_at": 1700003600, "token": "jwt-1", "jwt": "jwt-1", "timestamp": 1700000000,
        "user": {"sub": "auth0|1", "name": "Alice", "email": "a@example.com", "picture": ""},
        "clientType": "Quenz"})");
}

// Leaves out expires_at and refresh_token, which the expiry test depends on. Its token differs
// from the full record's, so a test can tell which of the two it got.
Json short_record() {
    return py_loads(R"({"token": "jwt-2", "timestamp": 0, "jwt": "jwt-2", "user": {},
        "clientType": "Quenz"})");
}

// Values whose JSON text is easy to get wrong: an emoji above U+FFFF, a tab, quotes, a backslash,
// a slash, null, and 2.0, which Python writes with its decimal point.
Json non_ascii_record() {
    Json r = Json::object();
    r["token"] = "jwt-3";
    r["user"] = {{"name", "José Ñandú 🎮"}, {"bio", "tab\there \"quoted\" \\ /"}};
    r["ratio"] = 2.0;
    r["none"] = nullptr;
    return r;
}

// GoogleTest builds a new fixture object for each test, so no test sees a file or cache left by
// another.
class UserStorageFile : public testing::Test {
protected:
    // Must stay before file: members are initialised in the order of declaration, and file's
    // initialiser calls dir.path().
    TempDir dir;
    // A folder that does not exist yet: every save creates it.
    std::string file = dir.path() + "/Roaming/Stelvane/user_data.enc";
};

TEST_F(UserStorageFile, FileIsWhatPythonFernetAndJsonDumpsMake) {
    struct Case {
        const char* name;
        Json record;
    };
    const Case cases[] = {
        {"full", full_record()},
        {"short", short_record()},
        {"empty", Json::object()},
        {"non-ascii", non_ascii_record()},
    };
    Json jobs = Json::array();
    for (const auto& c : cases) {
        // A folder per case keeps the four files apart, and py.enc can later go beside each.
        const std::string path = dir.path() + "/" + c.name + "/user_data.enc";
        UserStorage store(settings_for(path));
        ASSERT_TRUE(store.save_user_data(c.record)) << c.name;

        const std::string token = read_file(path).value_or("");
        // An empty file would pass this check; the prefix check below refuses it.
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
                  std::string::npos)
            << c.name;
        // Six symbols cover 36 bits: the version byte and the top 28 bits of the 64-bit time,
        // which are zero for present-day seconds. So the prefix does not change from one save to
        // the next.
        EXPECT_EQ(token.rfind("gAAAAA", 0), 0u) << c.name;  // version byte 0x80
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Only the owner may read or write the session.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;

        // Python reads the file under its own derivation of the key; its
        // json.dumps of the same record must give the same bytes; and a token
        // Python makes of that text must load here.
        const std::string text = py_dumps(c.record, {2, false});
        // The results are read below in this order, three per record: four records give 12, and
        // the third record starts at index 6.
        jobs.push_back(decrypt_job(kSecret, kNames, token));
        jobs.push_back(dumps_job(text));
        jobs.push_back(encrypt_dumps_job(kSecret, kNames, text));
    }
    std::string error;
    const Json results = run_fernet_peer(jobs, &error);
    ASSERT_EQ(results.size(), jobs.size()) << error;
    std::size_t i = 0;
    for (const auto& c : cases) {
        const std::string plain = unb64(results[i++]["plain"]);
        const std::string dumps = unb64(results[i++]["dumps"]);
        // The first is what the store wrote, the second what Python writes for the same record.
        // Comparing bytes covers spacing, key order, escapes and number format, which a comparison
        // of parsed values would miss.
        EXPECT_EQ(plain, dumps) << c.name;
        const std::string py_file = dir.path() + "/" + c.name + "/py.enc";
        ASSERT_TRUE(write_file_atomic(py_file, results[i++]["token"].get<std::string>()));
        UserStorage reader(settings_for(py_file));
        // The fallback is a JSON string, which equals none of the records, so a failed load shows
        // up as a mismatch.
        EXPECT_EQ(reader.load_user_data().value_or(Json("<none>")), c.record) << c.name;
    }
}

TEST_F(UserStorageFile, NonAsciiIsEscapedLowercaseAndReadsBack) {
    UserStorage store(settings_for(file));
    ASSERT_TRUE(store.save_user_data(non_ascii_record()));
    const Json results = run_fernet_peer(Json::array({decrypt_job(kSecret, kNames, read_file(file).value_or(""))}));
    // An empty array means that Python failed, so this must stop the test before results[0] is
    // read.
    ASSERT_EQ(results.size(), 1u);
    const std::string plain = unb64(results[0]["plain"]);
    // The emoji is U+1F3AE and needs a surrogate pair: less 0x10000 it is 0xF3AE, whose upper ten
    // bits (0x3C) give d83c and lower ten (0x3AE) give dfae.
    EXPECT_NE(plain.find(R"("name": "Jos\u00e9 \u00d1and\u00fa \ud83c\udfae")"), std::string::npos) << plain;
    UserStorage reader(settings_for(file));
    EXPECT_EQ(reader.get_user_info()["name"], "José Ñandú 🎮");
}

TEST_F(UserStorageFile, NoFileMeansNoSessionWithoutAMessage) {
    UserStorage store(settings_for(file));
    const std::string out = stdout_of([&] {
        EXPECT_FALSE(store.load_user_data());
        EXPECT_FALSE(store.user_exists());
        EXPECT_FALSE(store.get_user_data());
        EXPECT_EQ(store.get_user_info(), Json::object());
        EXPECT_FALSE(store.get_username());
        // Clearing counts as done when there is nothing to delete.
        EXPECT_TRUE(store.clear_user_data());
    });
    // A missing file is the normal signed-out state and prints nothing, while a file that exists
    // but cannot be read prints an error.
    EXPECT_EQ(out, "");
}

TEST_F(UserStorageFile, UnreadableFilesStayOnDiskAndCountAsNoSession) {
    {
        UserStorage writer(settings_for(file));
        ASSERT_TRUE(writer.save_user_data(full_record()));
    }
    const std::string good = dir.read("Roaming/Stelvane/user_data.enc");
    // These tokens carry the right key and a valid HMAC, so they decrypt, and the refusal must
    // come from the checks on the content. The third text is not valid UTF-8; encrypt_job wraps it
    // in base64, so its bytes reach Python unchanged.
    const Json made = run_fernet_peer(Json::array({
        encrypt_job(kSecret, kNames, "definitely not json"),
        encrypt_job(kSecret, kNames, "[1, 2]"),
        encrypt_job(kSecret, kNames, "{\"user\": \"\xff\xfe\"}"),
    }));
    ASSERT_EQ(made.size(), 3u);
    struct Case {
        const char* name;
        std::string content;
        UserStorageSettings settings;
    };
    // The first three cases keep the good token and change the store's key. Both halves of the
    // names go into the salt, and these names are all under 16 bytes, so neither half is cut off.
    const Case cases[] = {
        {"other secret", good, settings_for(file, kNames, "SomeOtherStorageSecret!!")},
        {"other computer", good, settings_for(file, "LAPTOP-77alice")},
        {"other user", good, settings_for(file, "DESKTOP-01bob")},
        {"truncated", good.substr(0, good.size() - 10), settings_for(file)},
        {"foreign", "PK\x03\x04 not a session file", settings_for(file)},
        {"empty file", "", settings_for(file)},
        {"not json", made[0]["token"], settings_for(file)},
        {"json array", made[1]["token"], settings_for(file)},
        {"not utf-8", made[2]["token"], settings_for(file)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_file_atomic(file, c.content));
        // A new store per case, so that no record in memory can hide the failed read.
        UserStorage store(c.settings);
        std::string out = stdout_of([&] { EXPECT_FALSE(store.load_user_data()) << c.name; });
        EXPECT_EQ(out.rfind("Error loading user data: ", 0), 0u) << c.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        // The message must not quote the record, not even when the file holds a good token.
        EXPECT_EQ(out.find("jwt-1"), std::string::npos);
        // Every later read tries the file again, and the file is left alone.
        out = stdout_of([&] {
            EXPECT_FALSE(store.user_exists());
            EXPECT_FALSE(store.get_jwt());
            // With no readable record the token counts as expired, whereas a readable record
            // without expires_at does not.
            EXPECT_TRUE(store.is_token_expired());
        });
        // A failed load is not remembered: the three calls each read the file again and print one
        // line each.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
        EXPECT_EQ(dir.read("Roaming/Stelvane/user_data.enc"), c.content) << c.name;
    }
}

TEST_F(UserStorageFile, CacheAnswersUntilClear) {
    UserStorage store(settings_for(file));
    ASSERT_TRUE(store.save_user_data(full_record()));
    // With the file gone, the next two answers can only come from memory.
    std::filesystem::remove(file);
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-1");
    EXPECT_TRUE(store.user_exists());

    // Replacing the file behind the store's back shows only after clear.
    UserStorage other(settings_for(file));
    ASSERT_TRUE(other.save_user_data(short_record()));
    EXPECT_EQ(store.load_user_data().value_or(Json()), full_record());
    // Clear drops the record in memory and also deletes the file, although another store wrote it
    // last.
    EXPECT_TRUE(store.clear_user_data());
    EXPECT_FALSE(file_exists(file));
    EXPECT_FALSE(store.user_exists());
}

TEST_F(UserStorageFile, EmptyRecordExistsButIsNeverServedFromTheCache) {
    UserStorage store(settings_for(file));
    ASSERT_TRUE(store.save_user_data(Json::object()));
    // The file loads as an object, so the user exists, yet get_user_data treats an empty object as
    // no data.
    EXPECT_TRUE(store.user_exists());
    EXPECT_FALSE(store.get_user_data());
    EXPECT_EQ(store.get_user_info(), Json::object());
    EXPECT_FALSE(store.get_jwt());

    UserStorage other(settings_for(file));
    ASSERT_TRUE(other.save_user_data(short_record()));
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-2");  // read from the file again
}

TEST_F(UserStorageFile, FailedSaveKeepsTheCachedRecord) {
    UserStorage store(settings_for(file));
    ASSERT_TRUE(store.save_user_data(full_record()));
    // The session's folder becomes a plain file: neither folder nor file can be made.
    std::filesystem::remove_all(dir.path() + "/Roaming/Stelvane");
    dir.write("Roaming/Stelvane", "blocker");
    const std::string out = stdout_of([&] { EXPECT_FALSE(store.save_user_data(short_record())); });
    EXPECT_EQ(out.rfind("Error saving user data: ", 0), 0u) << out;
    // The message may not contain the token of the record that failed to save.
    EXPECT_EQ(out.find("jwt-2"), std::string::npos);
    // The cache may change only once the write has succeeded. The file is gone by now, so this
    // answer comes from memory and must be the earlier record.
    EXPECT_EQ(store.load_user_data().value_or(Json()), full_record());
}

TEST_F(UserStorageFile, FailedClearReportsFalseAndTheNextLoadReadsAgain) {
    UserStorage store(settings_for(file));
    ASSERT_TRUE(store.save_user_data(full_record()));
    // Something that cannot be deleted as a file sits where the file was.
    std::filesystem::remove(file);
    // The inner folder matters: std::filesystem::remove deletes an empty directory, but not one
    // with something in it.
    std::filesystem::create_directories(file + "/inside");
    std::string out = stdout_of([&] { EXPECT_FALSE(store.clear_user_data()); });
    EXPECT_EQ(out.rfind("Error clearing user data: ", 0), 0u) << out;
    // Clear failed, but it still dropped the record in memory; otherwise this load would return
    // the full record without touching the disk.
    out = stdout_of([&] { EXPECT_FALSE(store.load_user_data()); });
    EXPECT_EQ(out.rfind("Error loading user data: ", 0), 0u) << out;
}

TEST_F(UserStorageFile, SummariesOfTheRecord) {
    struct Case {
        const char* name;
        const char* record;
        const char* user_data;  // py_dumps of get_user_data, or "none"
        const char* user_info;
        const char* username;
    };
    // An empty or missing "jwt" falls back to "token", and to null when there is neither. A
    // missing user becomes {}, a missing timestamp null, and a missing clientType "Quenz". The
    // username comes from the record's top level, so the name "A" inside user gives none.
    const Case cases[] = {
        {"full", R"({"token": "t", "jwt": "j", "timestamp": 5, "user": {"name": "A"}, "clientType": "Web"})",
         R"({"jwt": "j", "user": {"name": "A"}, "timestamp": 5, "clientType": "Web"})", R"({"name": "A"})", "none"},
        {"jwt empty", R"({"token": "t", "jwt": ""})",
         R"({"jwt": "t", "user": {}, "timestamp": null, "clientType": "Quenz"})", "{}", "none"},
        {"no tokens", R"({"user": {"x": 1}, "username": "al"})",
         R"({"jwt": null, "user": {"x": 1}, "timestamp": null, "clientType": "Quenz"})", R"({"x": 1})", R"("al")"},
    };
    for (const auto& c : cases) {
        UserStorage store(settings_for(dir.file(std::string(c.name) + ".enc")));
        ASSERT_TRUE(store.save_user_data(py_loads(c.record)));
        const auto data = store.get_user_data();
        EXPECT_EQ(data ? py_dumps(*data) : "none", c.user_data) << c.name;
        EXPECT_EQ(py_dumps(store.get_user_info()), c.user_info) << c.name;
        const auto username = store.get_username();
        // Dumped as JSON, a username keeps its quotes, so a user called none would still differ
        // from a missing one.
        EXPECT_EQ(username ? py_dumps(*username) : "none", c.username) << c.name;
    }
}

TEST_F(UserStorageFile, ShortRecordNeverExpiresAndHasNoRefreshToken) {
    UserStorage store(settings_for(file));
    ASSERT_TRUE(store.save_user_data(short_record()));
    EXPECT_EQ(store.get_jwt().value_or(""), "jwt-2");
    EXPECT_FALSE(store.get_refresh_token());
    // Without expires_at the token does not expire; the timestamp of 0 plays no part.
    EXPECT_FALSE(store.is_token_expired());
    // With no refresh token in the record, both ways to renew the session report false.
    EXPECT_FALSE(store.refresh_access_token());
    EXPECT_FALSE(store.recover_session_once());
}

// Writers on one store, readers of the raw file through their own key: a
// reader never finds a torn or undecryptable file, and the last write wins.
TEST_F(UserStorageFile, ConcurrentSavesAndReadsNeverTearTheFile) {
    UserStorage store(settings_for(file));
    ASSERT_TRUE(store.save_user_data(full_record()));
    // The readers decrypt the raw file themselves, since the store would answer from its cache and
    // hide a damaged file.
    const Fernet fernet(derive_storage_key(kSecret, kNames));
    std::atomic<bool> stop{false};
    std::atomic<int> saves{0}, reads{0}, torn{0}, failed_saves{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < 4; ++w) {
        // w is copied because the loop goes on changing it. The rest is captured by reference,
        // which holds because the threads are joined before these locals go away.
        threads.emplace_back([&, w] {
            for (int i = 0; !stop; ++i) {
                Json record = full_record();
                record["token"] = "writer-" + std::to_string(w) + "-" + std::to_string(i);
                // Lengths run from 4000 to 8753 (4000 + 97 * 49), so successive saves differ in
                // size and a partly overwritten file would not decrypt.
                record["padding"] = std::string(4000 + 97 * (i % 50), 'p');
                if (store.save_user_data(record))
                    ++saves;
                else
                    ++failed_saves;
                // Another writer may have saved in between, so the check asks for a padding and
                // not for this thread's own token. Only the first record lacks one, and it has
                // been replaced by now.
                const auto cached = store.load_user_data();
                if (!cached || !cached->contains("padding")) ++torn;
            }
        });
    }
    for (int r = 0; r < 3; ++r) {
        threads.emplace_back([&] {
            while (!stop) {
                const auto content = read_file(file);
                // A file that is missing for a moment gives no content and counts as torn too, so
                // a save must replace the file in one step and not delete it first.
                const auto plain = content ? fernet.decrypt(*content) : std::nullopt;
                const Json record = plain ? py_loads(*plain) : Json();
                // The record saved before the threads started has no padding and is accepted by
                // its token; any other must come from a writer and have its padding.
                const bool whole = record.is_object() && (record.value("token", "") == "jwt-1" ||
                                                          (record.value("token", "").rfind("writer-", 0) == 0 &&
                                                           record.value("padding", "").size() >= 4000));
                if (!whole) ++torn;
                ++reads;
                std::this_thread::yield();
            }
        });
    }
    // The answers are not checked: this thread only makes the getters overlap with the saves.
    threads.emplace_back([&] {
        while (!stop) {
            store.get_jwt();
            store.is_token_expired();
            store.get_user_data();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Must come before the joins, because the loops end on nothing else.
    stop = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failed_saves.load(), 0);
    // These lower bounds show that the threads really overlapped; zero torn files would mean
    // nothing if hardly any work was done.
    EXPECT_GT(saves.load(), 20);
    EXPECT_GT(reads.load(), 20);
    // What the store holds is what the file holds, and no temporary file is left.
    UserStorage fresh(settings_for(file));
    // The two fallbacks differ, null and "x", so two failed loads cannot pass as equal.
    EXPECT_EQ(fresh.load_user_data().value_or(Json()), store.load_user_data().value_or(Json("x")));
    // The Hidden flag makes a leftover temporary show up even if its name starts with a dot.
    EXPECT_EQ(QDir(QString::fromStdString(parent_dir(file))).entryList(QDir::Files | QDir::Hidden),
              QStringList{"user_data.enc"});
}

}  // namespace

}  // namespace stelvane
