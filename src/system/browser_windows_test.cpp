#include "system/browser.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The desktop opens programs and documents as readily as web pages: nothing but a web address may
// reach it. (A web address is not tried here: it would start a browser.)
TEST(WindowsBrowser, OnlyWebAddressesGoToTheDesktop) {
  for (const char* address :
       {"", "calc.exe", "C:\\Windows\\System32\\cmd.exe", "file:///C:/Windows/win.ini",
        "javascript:alert(1)", "-https://x", "\\\\server\\share\\x.exe", "https://x\"y",
        "https://x\r\ny", "ms-settings:", "httpx://example.org"}) {
    EXPECT_FALSE(openInBrowser(address)) << address;
  }
}

}  // namespace
}  // namespace quillet
