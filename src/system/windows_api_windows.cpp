// Windows Sockets (for the socket errors) must come before windows.h.
#include <winsock2.h>

#include "system/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

#include <iterator>

#include "system/wide_text.h"

namespace quillet {
namespace {

// One row of the table that windowsErrorText() searches from the top; two codes may share a text.
struct KnownError {
  DWORD code;
  const char* text;
};

// The failures a user meets most, in the words a POSIX system has for them.
constexpr KnownError kKnownErrors[] = {
    {ERROR_FILE_NOT_FOUND, "No such file or directory"},
    {ERROR_PATH_NOT_FOUND, "No such file or directory"},
    {ERROR_INVALID_DRIVE, "No such file or directory"},
    {ERROR_BAD_NETPATH, "No such file or directory"},
    {ERROR_ACCESS_DENIED, "Permission denied"},
    {ERROR_FILE_EXISTS, "File exists"},
    {ERROR_ALREADY_EXISTS, "File exists"},
    {ERROR_DISK_FULL, "No space left on device"},
    {ERROR_HANDLE_DISK_FULL, "No space left on device"},
    {ERROR_DIRECTORY, "Not a directory"},
    {ERROR_FILENAME_EXCED_RANGE, "File name too long"},
    {ERROR_INVALID_NAME, "Invalid argument"},
    {WSAECONNREFUSED, "Connection refused"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAENETDOWN, "Network is down"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAEAFNOSUPPORT, "Address family not supported by protocol"},
    {WSAEACCES, "Permission denied"},
    {WSAHOST_NOT_FOUND, "Name or service not known"},
    {WSATRY_AGAIN, "Temporary failure in name resolution"},
    {WSANO_RECOVERY, "Non-recoverable failure in name resolution"},
    {WSANO_DATA, "No address associated with hostname"},
};

// Asks Windows for its message text in `language`; empty when it has none, which lets the caller
// try another language.
std::string systemWording(DWORD code, DWORD language) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own buffer in `text`, hence the
  // cast, and LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone, as
  // there are no arguments to fill them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr)
    return {};
  std::string wording = narrowedText(std::wstring_view(text, length));
  LocalFree(text);
  // System messages usually end in a full stop and CR LF, which would break up a line that quotes
  // them.
  while (!wording.empty() && (wording.back() == '\n' || wording.back() == '\r' ||
                              wording.back() == ' ' || wording.back() == '.'))
    wording.pop_back();
  return wording;
}

// The result points into the buffer, so it holds only while the vector is neither resized nor
// destroyed. The buffer must have been filled by currentUser().
PSID sidOf(std::vector<unsigned char>& tokenUser) {
  return reinterpret_cast<TOKEN_USER*>(tokenUser.data())->User.Sid;
}

bool currentUser(std::vector<unsigned char>* tokenUser) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  WindowsHandle owned(token);
  DWORD size = 0;
  // This first call is expected to fail: it only reports the size needed. The SID is stored behind
  // the TOKEN_USER structure, so sizeof alone would be too small.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0)
    return false;
  tokenUser->assign(size, 0);
  return GetTokenInformation(token, TokenUser, tokenUser->data(), size, &size) != 0;
}

// Tries the account's name, then the SID in its S-1-... form (for a deleted account, say), then a
// fixed phrase, so the result is never left without words.
std::string accountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD nameLength = std::size(name);
  DWORD domainLength = std::size(domain);
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
    // Well-known groups and aliases go without their domain: "Everyone" or "Users", but
    // DOMAIN\name for an ordinary account.
    std::wstring shown = domainLength > 0 && use != SidTypeWellKnownGroup && use != SidTypeAlias
                             ? std::wstring(domain) + L"\\" + name
                             : std::wstring(name);
    return narrowedText(shown);
  }
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    std::string shown = narrowedText(text);
    LocalFree(text);
    return shown;
  }
  return "another account";
}

}  // namespace

std::string windowsErrorText(DWORD code) {
  for (const KnownError& known : kKnownErrors) {
    if (known.code == code)
      return known.text;
  }
  std::string wording = systemWording(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // The English texts may not be installed; language 0 lets the system choose one that is.
  if (wording.empty())
    wording = systemWording(code, 0);
  return wording.empty() ? "system error " + std::to_string(code) : wording;
}

std::string lastWindowsErrorText() {
  return windowsErrorText(GetLastError());
}

// Builds the list, then the descriptor that points to it, then the attributes that point to the
// descriptor. ready_ is set last, so after a failure attributes() returns null. Windows takes null
// attributes as default security, so callers need to check valid() before they create anything.
OwnerOnlySecurity::OwnerOnlySecurity() {
  if (!currentUser(&user_)) {
    error_ = "cannot tell the current user: " + lastWindowsErrorText();
    return;
  }
  PSID user = sidOf(user_);
  // ACCESS_ALLOWED_ACE already includes the first four bytes of the SID, so this is slightly more
  // than the single entry needs.
  DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  acl_.assign(size, 0);
  auto* acl = reinterpret_cast<ACL*>(acl_.data());
  // Inherited by whatever is created inside a private folder, so that it is private too.
  if (!InitializeAcl(acl, size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                             GENERIC_ALL, user) ||
      !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    error_ = "cannot build an access list for the owner alone: " + lastWindowsErrorText();
    return;
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = &descriptor_;
  // Child processes don't inherit a handle opened with these attributes.
  attributes_.bInheritHandle = FALSE;
  ready_ = true;
}

// `error` is written only on failure, and must not be null then.
bool OwnerOnlySecurity::valid(std::string* error) const {
  if (!ready_)
    *error = error_;
  return ready_;
}

// Walks the list and stops at the first allow entry that gives some other account a right that
// matters.
bool openToOthers(HANDLE file, std::string* detail) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor);
  // GetSecurityInfo returns its error code directly, so the status is used here and not
  // GetLastError().
  if (status != ERROR_SUCCESS) {
    if (detail != nullptr)
      *detail = "its access list cannot be read: " + windowsErrorText(status);
    return true;
  }
  // `owner` and `dacl` point into the descriptor, so it has to live through the loop; the
  // destructor frees it on each return below.
  struct Freed {
    PSECURITY_DESCRIPTOR descriptor;
    ~Freed() { LocalFree(descriptor); }
  } freed{descriptor};
  // A missing list grants everyone full access. An empty one grants nobody anything: the loop
  // finds no entries and the answer is false.
  if (dacl == nullptr) {
    if (detail != nullptr)
      *detail = "it has no access list, so everyone may read and change it";
    return true;
  }
  std::vector<unsigned char> user;
  // If the lookup fails, the user's own entry is no longer exempt unless the user is also the
  // owner, so the answer leans towards open.
  bool haveUser = currentUser(&user);
  // The generic bits are tested too, since an entry may hold them unmapped. The right to delete
  // the file, rewrite its list or take ownership counts as changing it.
  constexpr ACCESS_MASK kReading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
  constexpr ACCESS_MASK kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE |
                                    GENERIC_ALL | WRITE_DAC | WRITE_OWNER | DELETE;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry))
      continue;
    auto* header = static_cast<ACE_HEADER*>(entry);
    // A deny entry grants nothing, and an inherit-only entry applies to children, not to this
    // object.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    // SidStart is only the first part of the SID, which runs on behind the structure, so its
    // address is used.
    PSID sid = &allowed->SidStart;
    if ((owner != nullptr && EqualSid(sid, owner)) || (haveUser && EqualSid(sid, sidOf(user))) ||
        IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
      continue;
    // Rights such as reading attributes alone reveal no content and are passed over.
    if ((allowed->Mask & (kReading | kChanging)) == 0)
      continue;
    // Reading is named first: an entry that grants both reading and writing gives "may read it".
    if (detail != nullptr) {
      *detail =
          accountName(sid) + ((allowed->Mask & kReading) != 0 ? " may read it" : " may change it");
    }
    return true;
  }
  return false;
}

}  // namespace quillet
