// conversation_sessions.json: its bytes, an unreadable file kept aside, and
// persists from many threads at once that all keep their entries.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "backend/conversation_session_store.h"
#include "base/files.h"
#include "base/log_capture.h"
#include "support/temp_dir.h"

namespace stelvane {

// Follows one path from no file at all to two rewrites, comparing the file byte for byte, so
// indentation, the unescaped ñ and the missing final newline are all part of the expectation.
TEST(ConversationSessionStore, WritesTheWholeStoreIndentedWithTextAsItIs) {
    TempDir dir;
    const std::string path = dir.file("config/conversation_sessions.json");
    ConversationSessionStore store(path);
    // Nothing has been written yet. A missing file reads as an empty store that already has its
    // byStream object, so callers can index it.
    EXPECT_EQ(store._load_conversation_session_store().dump(), R"({"byStream":{}})");
    EXPECT_EQ(store.session_for("s1"), std::nullopt);

    // A key other than byStream is not carried into the next rewrite.
    ASSERT_TRUE(make_dirs(dir.file("config")));
    // Written behind the store's back after it has already loaded once. The entries below must
    // still turn up in the rewrite, so persist has to work from the file as it is now and not from
    // what was read before.
    ASSERT_TRUE(write_file_atomic(path, R"({"version": 3, "byStream": {"s0": " old-0 ", "s9": ""}})"));
    store.persist("stream-ñ", "sess-1");
    EXPECT_EQ(
        *read_file(path),
        "{\n  \"byStream\": {\n    \"s0\": \" old-0 \",\n    \"s9\": \"\",\n    \"stream-ñ\": \"sess-1\"\n  }\n}");
    // Blanks are trimmed on reading only: the file keeps " old-0 " as it was. An entry that is
    // empty counts as no session, which the next line checks.
    EXPECT_EQ(store.session_for("s0"), "old-0");
    EXPECT_EQ(store.session_for("s9"), std::nullopt);
    EXPECT_EQ(store.session_for("stream-ñ"), "sess-1");
    // Unchanged entries still rewrite the file.
    ASSERT_TRUE(write_file_atomic(path, R"({"byStream": {"stream-ñ": "sess-1"}, "x": 1})"));
    store.persist("stream-ñ", "sess-1");
    // The stray "x" has gone and the layout is the store's own again, which proves that the file
    // was rewritten although the entry was the same.
    EXPECT_EQ(*read_file(path), "{\n  \"byStream\": {\n    \"stream-ñ\": \"sess-1\"\n  }\n}");
}

// Losing the sessions is acceptable when the file cannot be used, losing its bytes is not. The old
// content must be found unchanged under the .corrupt name.
TEST(ConversationSessionStore, AnUnreadableFileIsMovedAsideBeforeANewOneIsWritten) {
    struct Case {
        const char* label;
        const char* content;
        bool moved;
    };
    // Valid JSON is not enough: the top level and byStream must both be objects. An object that
    // merely lacks byStream is taken as an empty store, so it is overwritten with no copy kept.
    const std::vector<Case> cases = {
        {"invalid JSON", "{\"byStream\": {\"s1\": \"a\"", true},
        {"a list", "[\"s1\", \"a\"]", true},
        {"byStream not an object", "{\"byStream\": [\"s1\"]}", true},
        {"no byStream", "{\"other\": 1}", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("conversation_sessions.json");
        ASSERT_TRUE(write_file_atomic(path, c.content));
        ConversationSessionStore store(path);
        // Loading must already cope with the bad content and give an empty store. The check for
        // the .corrupt file comes after persist, so it does not tell which of the two calls moved
        // it.
        EXPECT_EQ(store._load_conversation_session_store().dump(), R"({"byStream":{}})") << c.label;
        store.persist("s2", "b");
        EXPECT_EQ(*read_file(path), "{\n  \"byStream\": {\n    \"s2\": \"b\"\n  }\n}") << c.label;
        EXPECT_EQ(file_exists(path + ".corrupt"), c.moved) << c.label;
        if (c.moved) {
            EXPECT_EQ(*read_file(path + ".corrupt"), c.content) << c.label;
        }
    }

    // A second unreadable file never replaces the first one kept aside.
    TempDir dir;
    const std::string path = dir.file("conversation_sessions.json");
    ConversationSessionStore store(path);
    LogCapture logs;
    ASSERT_TRUE(write_file_atomic(path, "first"));
    store.persist("s1", "a");
    // The first persist left a readable store in place, so it has to be spoiled again. By now the
    // .corrupt name is taken and the next copy must go to .corrupt.1.
    ASSERT_TRUE(write_file_atomic(path, "second"));
    store.persist("s1", "a");
    EXPECT_EQ(*read_file(path + ".corrupt"), "first");
    EXPECT_EQ(*read_file(path + ".corrupt.1"), "second");
    EXPECT_TRUE(logs.contains_substring("[WS_CLIENT] No pude leer conversation_sessions.json: "));
}

// Each persist reads the file, adds an entry and writes everything back. Two of them interleaving
// would lose an entry, so the count at the end is the real check.
TEST(ConversationSessionStore, PersistsFromManyThreadsKeepEveryEntry) {
    TempDir dir;
    const std::string path = dir.file("conversation_sessions.json");
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Two stores of one file stand for two clients of one profile.
            ConversationSessionStore store(path);
            for (int i = 0; i < kEach; ++i)
                store.persist("stream-" + std::to_string(t) + "-" + std::to_string(i), "sess-" + std::to_string(i));
        });
    }
    // The threads use path by reference and the file must be complete before it is read, so all of
    // them are joined first.
    for (auto& th : threads) th.join();
    const Json by_stream = ConversationSessionStore(path)._load_conversation_session_store()["byStream"];
    // The keys hold both the thread and the step, so none collide: 8 times 25 makes 200 entries,
    // and a smaller count means a lost write.
    EXPECT_EQ(by_stream.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(by_stream.value("stream-7-24", ""), "sess-24");
    // A reader that met a half-written file would have set it aside, so this also shows that no
    // thread saw one.
    EXPECT_FALSE(file_exists(path + ".corrupt"));
}

TEST(ConversationSessionStore, AFailedWriteIsLoggedAndNotRaised) {
    TempDir dir;
    // A plain file sits where the store's folder would have to be, which makes the write fail
    // without touching permissions.
    ASSERT_TRUE(write_file_atomic(dir.file("blocker"), "a file where the folder should be"));
    ConversationSessionStore store(dir.file("blocker/conversation_sessions.json"));
    LogCapture logs;
    // An exception leaving this call would fail the test. The log line is the only sign of the
    // failure.
    store.persist("s1", "a");
    EXPECT_TRUE(logs.contains_substring("[WS_CLIENT] No pude guardar conversation_sessions.json: "));
}

}  // namespace stelvane
