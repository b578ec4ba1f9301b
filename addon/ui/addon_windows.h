#pragma once

namespace quillet::addon {

class TQlDOM;

// Registers the add-on's windows with the controller: the popup, the refresh
// of its lock button, the unlock dialog and the save-login dialog.
void InstallAddonWindows(TQlDOM& controller);

}  // namespace quillet::addon
