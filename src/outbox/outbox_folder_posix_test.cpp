/*
 * Checks the POSIX permissions of the outbox: what the folder code creates is for its owner alone,
 * and what others may reach is refused. The tests change the umask or the modes of real files in a
 * scratch directory and compare modes and messages exactly.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mime/streamed_message.h"
#include "outbox/outbox_folder.h"
#include "system/private_files.h"
#include "system/scratch_directory.h"

namespace quillet {
namespace {

// A path that cannot be read gives 0, which matches none of the expected modes. The mask keeps the
// special bits too, so a stray one would show.
unsigned modeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

OutboxEntry sampleEntry() {
  OutboxEntry entry;
  entry.settings.server = "smtp.example.org";
  entry.settings.password = "s3cret";
  entry.envelope.mailFrom = "reports@example.org";
  entry.envelope.recipients = {"ops@example.org"};
  return entry;
}

TEST(OutboxFolderPosix, MadeForTheOwnerAloneWhateverTheUmask) {
  ScratchDirectory scratch;
  OutboxFolder folder(scratch.path("spool/outbox"));
  // With a umask of 0 the system takes no bits away, so 0700 and 0600 below can only come from the
  // code itself. The umask belongs to the whole process and is put back before the comparisons.
  mode_t old = ::umask(0);
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason)) << reason;
  StreamedMessage message("x\r\n");
  std::string error;
  std::string id = folder.keep(sampleEntry(), message, 1772719629, &error);
  ASSERT_TRUE(folder.writeState(id, {}, &error));
  ::umask(old);
  EXPECT_EQ(modeOf(folder.directory()), 0700u);
  EXPECT_EQ(modeOf(folder.entryPath(id)), 0600u);
  EXPECT_EQ(modeOf(folder.directory() + "/" + id + ".state"), 0600u);
}

TEST(OutboxFolderPosix, AFolderOrAnEntryOthersMayReadIsRefusedWithTheWayOut) {
  ScratchDirectory scratch;
  OutboxFolder folder(scratch.path("outbox"));
  std::string reason;
  ASSERT_TRUE(folder.prepare(&reason));
  StreamedMessage message("x\r\n");
  std::string error;
  std::string id = folder.keep(sampleEntry(), message, 1772719629, &error);

  ::chmod(folder.directory().c_str(), 0755);
  // prepare() refuses a folder that was opened up later and leaves its mode as it is.
  EXPECT_FALSE(folder.prepare(&reason));
  EXPECT_EQ(reason, "the outbox " + folder.directory() +
                        " may be entered by others (mode 0755), so it is not used - it keeps "
                        "messages and passwords: make it private to its owner (chmod 700 " +
                        folder.directory() + ") or name another folder in QUILLET_OUTBOX");
  ::chmod(folder.directory().c_str(), 0700);

  ::chmod(folder.entryPath(id).c_str(), 0640);
  OutboxEntry read;
  std::size_t headerSize = 0;
  // Read permission for the group is enough for a refusal, even inside a folder of mode 0700.
  EXPECT_EQ(folder.read(id, Shelf::waiting, &read, &headerSize, &reason),
            OutboxFolder::ReadStatus::refused);
  EXPECT_EQ(reason, "the outbox entry " + folder.entryPath(id) +
                        " may be read by others (mode 0640), so it is not used - make it private "
                        "to its owner (chmod 600 " +
                        folder.entryPath(id) + ")");
  // openMessage() checks the file itself, so skipping read() is no way round the check. The 3 is
  // the length of "x\r\n".
  EXPECT_EQ(folder.openMessage(id, headerSize, 3, nullptr, &error), nullptr);

  // A plain file where the folder should be must fail too, even though it is private.
  std::string file = scratch.path("file");
  ASSERT_TRUE(writePrivateFile(file, "x", &error));
  EXPECT_FALSE(OutboxFolder(file).prepare(&reason));
}

}  // namespace
}  // namespace quillet
