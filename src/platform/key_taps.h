#pragma once

// Quick taps of one key on X11. SDL reads a key's release followed within 2 ms by a press of the
// same key as the display's auto-repeat: it drops the release and passes the press on as a
// repeat. The display reports real auto-repeat without releases (SDL asks it to), but taps that
// piled up while a frame took long, or that a busy display handed on late, arrive that close
// together, and every tap after the first would be lost to the shortcuts.

// Puts each release SDL dropped back into the queue ahead of its press, which then counts as a
// new press. Called before every pump: SDL forgets the watch this adds when it restarts.
// Nothing on other video drivers.
void KeepKeyTapsApart();
