#pragma once

// The whole screen of an X display as a PNG, for a person to look at what a
// test run showed across programs (a browser and the host's windows).

#include <QString>

#include <string>

namespace quillet::test {

// Saves DIR/name.png when QUILLET_SCREENSHOTS=DIR is set; true when saved.
bool SaveXScreen(const std::string& display, const QString& name);

}  // namespace quillet::test
