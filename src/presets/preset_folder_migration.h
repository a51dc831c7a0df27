#pragma once

// Start-up step "migrate": moves recipes, group presets (now chains) and recipe previews from the
// per-user folders of older versions under $HOME into the Documents folders. An entry whose name
// is taken in the new folder stays where it is. A folder listing that fails throws.
void MigratePresetFolders();
