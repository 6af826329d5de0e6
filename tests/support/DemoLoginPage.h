#pragma once

#include <string>

namespace testsupport {

// The practice server's sign-in page ("/login.html"), standing in for the service's page with
// Apple or Google: one click on "Mit dem Übungskonto anmelden" calls
// "quorvel-vt://auth?state=<its state>&token=<token>", as the service's page does after the
// provider's sign-in. The state is the one in its own address; the callback address is always
// "quorvel-vt://auth", whatever the address names, so the token goes nowhere else. The button
// has the focus, so Return clicks it too.
std::string demoLoginPage(const std::string& token);

}  // namespace testsupport
