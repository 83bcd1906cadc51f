/*
 * Exercises the outbox folder on a real scratch directory, checking both what its methods return
 * and which file names they leave behind. The tests follow an entry in the order the folder needs:
 * prepare first, then keep, which yields the ID, then read, whose header size and message size
 * openMessage and rewrite take. Several break that path on purpose, with an entry that cannot be
 * read back, a refusing callback, a held lock, a shortened file or files without an entry. The
 * fixture gives each test its own folder, so a listing shows only what that test wrote.
 */
#include "outbox/outbox_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "mime/streamed_message.h"
#include "system/scratch_directory.h"

namespace quillet {
namespace {

constexpr std::time_t kNow = 1772719629;  // 2026-03-05 14:07:09 UTC

// Builds an entry that the folder accepts as it stands; tests spoil one field of it. Its attempts
// of 1 matter to the state tests, which write 2 so that the source of a value read back can be
// told. messageSize is left alone because keep() sets it from the message.
OutboxEntry entryTo(std::string recipient) {
  OutboxEntry entry;
  entry.created = kNow;
  entry.settings.server = "smtp.example.org";
  entry.settings.port = "587";
  entry.envelope.mailFrom = "reports@example.org";
  entry.envelope.recipients = {std::move(recipient)};
  entry.state.attempts = 1;
  entry.state.lastReason = "451 4.3.0 try later";
  return entry;
}

// The message text of an entry, as a transport would read it.
std::string textOf(MessageSource& message) {
  // A false return and an empty chunk are different ends: the first is a failure, recorded here
  // with the partial text returned, the second is the normal end of the message.
  std::string text;
  std::string error;
  for (;;) {
    std::string_view chunk;
    if (!message.next(&chunk, &error)) {
      ADD_FAILURE() << error;
      return text;
    }
    if (chunk.empty())
      return text;
    text += chunk;
  }
}

// Sorted because directory_iterator promises no order. It does not descend, so failed/ shows as
// one name whatever it holds.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class OutboxFolderTest : public testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT, since a fatal assertion can only return from a void function;
  // after a failure the caller gets the empty ID.
  std::string keep(const OutboxEntry& entry, const std::string& text, std::time_t now = kNow) {
    StreamedMessage message(text);
    std::string error;
    std::string id = folder.keep(entry, message, now, &error);
    EXPECT_FALSE(id.empty()) << error;
    return id;
  }

  // Must stay declared before the folder, whose path is taken from it: members are initialised in
  // declaration order.
  ScratchDirectory scratch;
  OutboxFolder folder{scratch.path("outbox")};
};

TEST_F(OutboxFolderTest, AKeptMessageComesBackByteForByte) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason)) << reason;
  // The line starting with a dot and the blank line at the end would both change if storing or
  // reading applied SMTP dot-stuffing or trimmed the text.
  std::string text = "Message-ID: <1@example.org>\r\n\r\n.leading dot\r\n\r\n";
  std::string id = keep(entryTo("ops@example.org"), text);
  EXPECT_TRUE(OutboxFolder::isEntryId(id)) << id;
  // Only the time part down to the second follows from kNow; the remaining twelve characters
  // differ from run to run.
  EXPECT_TRUE(id.starts_with("20260305-140709-")) << id;
  // One file for the entry, nothing half-written beside it.
  EXPECT_EQ(namesIn(folder.directory()), std::vector<std::string>{id + ".entry"});

  OutboxEntry read;
  std::size_t headerSize = 0;
  ASSERT_EQ(folder.read(id, Shelf::waiting, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::found)
      << reason;
  EXPECT_EQ(read.messageSize, text.size());
  EXPECT_EQ(read.envelope.recipients, std::vector<std::string>{"ops@example.org"});
  int announced = 0;
  std::string error;
  std::unique_ptr<MessageSource> message = folder.openMessage(
      id, headerSize, read.messageSize,
      [&](std::string*) {
        ++announced;
        return true;
      },
      &error);
  ASSERT_TRUE(message) << error;
  // Opening the message, and asking its size below, must not count as handing it out; the callback
  // waits for the first byte.
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(message->size(), text.size());
  EXPECT_EQ(textOf(*message), text);
  ASSERT_TRUE(message->restart(&error));
  EXPECT_EQ(textOf(*message), text);
  EXPECT_EQ(announced, 1);  // once, however often the text is read
}

// What could never be read back is not kept at all, rather than left to wait for ever.
TEST_F(OutboxFolderTest, AnEntryTheReaderWouldRefuseIsNotKept) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason)) << reason;
  // The tab stands inside a quoted local part, so the entry is refused for its envelope, while the
  // second one has a good envelope and no server. The expected reasons tell the two checks apart.
  OutboxEntry tab = entryTo("\"ops\tteam\"@example.org");
  OutboxEntry noServer = entryTo("ops@example.org");
  noServer.settings.server.clear();
  for (const auto& [entry, why] : {std::pair{tab, "its envelope is not usable"},
                                   std::pair{noServer, "its server is not usable"}}) {
    StreamedMessage message("Subject: x\r\n\r\nbody\r\n");
    std::string error;
    EXPECT_EQ(folder.keep(entry, message, kNow, &error), "");
    EXPECT_EQ(error, why);
  }
  // Checked once after both attempts, so neither may have left an entry or a temporary file.
  EXPECT_EQ(namesIn(folder.directory()), std::vector<std::string>{});
}

TEST_F(OutboxFolderTest, AMessageIsNotHandedOverWhenItsMarkCannotBeWritten) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason));
  std::string id = keep(entryTo("ops@example.org"), "Subject: x\r\n\r\nbody\r\n");
  OutboxEntry read;
  std::size_t headerSize = 0;
  ASSERT_EQ(folder.read(id, Shelf::waiting, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::found);
  std::string error;
  std::unique_ptr<MessageSource> message = folder.openMessage(
      id, headerSize, read.messageSize,
      [](std::string* why) {
        *why = "disk full";
        return false;
      },
      &error);
  std::string_view chunk;
  // The callback's refusal surfaces on the first next(), not when the message is opened, and its
  // reason arrives unchanged in the caller's error.
  EXPECT_FALSE(message->next(&chunk, &error));
  EXPECT_EQ(error, "disk full");
}

TEST_F(OutboxFolderTest, OldestFirstAndTheStateFileWinsOverTheHeader) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason));
  // The younger entry is kept first, so order of writing cannot pass for order of age. Its ID
  // begins 20260305-140809 and the other's 20260305-140709, which sorts before it.
  std::string later = keep(entryTo("b@example.org"), "b\r\n", kNow + 60);
  std::string earlier = keep(entryTo("a@example.org"), "a\r\n", kNow);
  std::vector<std::string> ids;
  std::string error;
  ASSERT_TRUE(folder.ids(Shelf::waiting, &ids, &error));
  EXPECT_EQ(ids, (std::vector<std::string>{earlier, later}));
  // The vector still holds the two waiting IDs here, so finding it empty also shows that ids()
  // replaces the contents instead of adding to them.
  ASSERT_TRUE(folder.ids(Shelf::failed, &ids, &error));  // no failed/ yet: empty
  EXPECT_TRUE(ids.empty());

  // Attempts go from the header's 1 to 2, and the reason differs from the header's too, so the
  // values read below can only come from the state file.
  EntryState state{2, kNow + 300, "connect: Connection refused", EntryMark::handingOver};
  ASSERT_TRUE(folder.writeState(earlier, state, &error)) << error;
  OutboxEntry read;
  std::size_t headerSize = 0;
  ASSERT_EQ(folder.read(earlier, Shelf::waiting, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::found);
  EXPECT_EQ(read.state.attempts, 2);
  EXPECT_EQ(read.state.mark, EntryMark::handingOver);
  EXPECT_EQ(read.state.lastReason, "connect: Connection refused");
}

TEST_F(OutboxFolderTest, OneRunAtATimeHoldsAnEntry) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason));
  std::string id = keep(entryTo("ops@example.org"), "x\r\n");
  std::string error;
  FileLock first = folder.lock(id, &error);
  ASSERT_TRUE(first.held()) << error;
  // The second lock is refused even within the same process, and at once, as lock() does not wait.
  EXPECT_FALSE(folder.lock(id, &error).held());
  first.release();
  EXPECT_TRUE(folder.lock(id, &error).held());
}

TEST_F(OutboxFolderTest, FailedEntriesMoveWithTheirMessageAndRemovalLeavesNothing) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason));
  std::string text = "Subject: kept\r\n\r\nbody\r\n";
  std::string id = keep(entryTo("ops@example.org"), text);
  std::string other = keep(entryTo("ops@example.org"), text);
  std::string error;
  std::optional<FileLock> held(folder.lock(id, &error));
  // Puts a state file beside the entry so that rewrite() has one to remove; were it left, the
  // listing at the end would show it.
  ASSERT_TRUE(folder.writeState(id, {2, kNow, "x", EntryMark::handingOver}, &error));
  OutboxEntry read;
  std::size_t headerSize = 0;
  ASSERT_EQ(folder.read(id, Shelf::waiting, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::found);
  // Changed in memory only. rewrite() puts this state into the header of the failed entry, which
  // is why the 550 reason is read back from there without a state file.
  read.state = {2, kNow, "550 5.1.1 no such user", EntryMark::waiting};
  ASSERT_TRUE(folder.rewrite(id, headerSize, read, Shelf::failed, &error)) << error;
  EXPECT_EQ(folder.read(id, Shelf::waiting, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::missing);
  ASSERT_EQ(folder.read(id, Shelf::failed, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::found)
      << reason;
  EXPECT_EQ(read.state.lastReason, "550 5.1.1 no such user");
  std::unique_ptr<MessageSource> message =
      folder.openMessage(id, headerSize, read.messageSize, nullptr, &error);
  EXPECT_EQ(message, nullptr);  // failed entries are not sent
  std::ifstream moved(folder.entryPath(id, Shelf::failed), std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(moved)), {});
  // A blank line ends the header and the message follows it byte for byte, so the moved file must
  // end with exactly this text.
  EXPECT_TRUE(whole.ends_with("\n\n" + text));

  std::optional<FileLock> otherHeld(folder.lock(other, &error));
  ASSERT_TRUE(folder.remove(other, &error));
  // A lock file goes once its lock is let go (Windows removes no file that is still open).
  held.reset();
  otherHeld.reset();
  EXPECT_EQ(namesIn(folder.directory()), std::vector<std::string>{"failed"});
}

TEST_F(OutboxFolderTest, LeftoversOfARemovalThatWasCutShortGo) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason));
  std::string id = keep(entryTo("ops@example.org"), "x\r\n");
  std::string gone = "20260305-140709-000000000000";
  std::string error;
  ASSERT_TRUE(folder.writeState(gone, {1, kNow, "x", EntryMark::handingOver}, &error));
  // The returned lock is a temporary, let go at the end of this statement, so removeLeftovers()
  // can take it for the entry that is gone.
  folder.lock(gone, &error);
  // Held across the clean-up: the lock file of an entry that still exists has to survive, while
  // both files of the missing one go.
  FileLock kept = folder.lock(id, &error);
  folder.removeLeftovers();
  EXPECT_EQ(namesIn(folder.directory()), (std::vector<std::string>{id + ".entry", id + ".lock"}));
}

TEST_F(OutboxFolderTest, AnEntryThatLostPartOfItsMessageIsRefused) {
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason));
  std::string id = keep(entryTo("ops@example.org"), "Subject: x\r\n\r\nbody\r\n");
  // Cuts the final "y\r\n": 17 of the message's 20 bytes remain while the header still says 20,
  // and read() must notice the difference.
  std::filesystem::resize_file(folder.entryPath(id),
                               std::filesystem::file_size(folder.entryPath(id)) - 3);
  OutboxEntry read;
  std::size_t headerSize = 0;
  EXPECT_EQ(folder.read(id, Shelf::waiting, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::refused);
  EXPECT_EQ(reason, "the outbox entry " + folder.entryPath(id) +
                        " cannot be used: it does not hold the whole message");
}

// An ID is 8, 6 and 12 characters joined by hyphens. In the last group 041287 is the microseconds,
// decimal digits only, and 3f9a1c the random part in lower-case hex. So "04128a3f9a1c" fails for
// its sixth character, though the same letter is fine further on.
TEST(OutboxFolder, OnlyEntryIdsNameEntries) {
  EXPECT_TRUE(OutboxFolder::isEntryId("20260305-140709-0412873f9a1c"));
  for (const char* text : {"", "20260305-140709-0412873f9a1", "20260305-140709-0412873f9a1C",
                           "20260305_140709-0412873f9a1c", "../../../etc/passwd-3f9a1c2b7d",
                           "2026030a-140709-0412873f9a1c", "20260305-140709-0412873f9a1c0",
                           "20260305-140709-04128a3f9a1c"})
    EXPECT_FALSE(OutboxFolder::isEntryId(text)) << text;
}

}  // namespace
}  // namespace quillet
