#include "submission/attachment_lookup.h"

#include <memory>

namespace quillet {

AttachmentLookup lookUpAttachment(const std::string& name, FileSystem& fileSystem) {
  AttachmentLookup lookup;
  if (name.empty() || name.size() > maxAttachmentNameLength) {
    lookup.problem = "the name is empty or longer than " + std::to_string(maxAttachmentNameLength) +
                     " characters";
    return lookup;
  }
  FileStatus status = fileSystem.stat(name);
  // Only a regular file has a size to announce and an end to reach: a FIFO or a device would
  // block or never end, and a directory cannot be attached.
  if (!status.exists || !status.isRegularFile) {
    lookup.problem = !status.exists       ? "no such file" + lookedForIn(fileSystem, name)
                     : status.isDirectory ? "it is a directory"
                                          : "it is not a regular file";
    return lookup;
  }
  // A file we cannot read would be left out of the message; calling it not found keeps the
  // report from claiming an attachment that was never sent.
  std::string error;
  if (!fileSystem.openForReading(name, &error)) {
    lookup.problem = error;
    return lookup;
  }

  if (isAbsolutePath(name)) {
    lookup.path = name;
  } else {
    std::string directory = fileSystem.currentDirectory();
    if (directory.empty())
      lookup.path = name;  // the working directory has no name we can tell; the file is still here
    else
      lookup.path = pathInDirectory(directory, name);
  }
  lookup.found = true;
  FileStatus attached = fileSystem.stat(lookup.path);
  if (attached.exists && !attached.isDirectory)
    lookup.size = attached.size;
  return lookup;
}

}  // namespace quillet
