// Where the program works when the desktop starts it: the noise file is
// written into the working folder, and a desktop's is often / or home.
#pragma once

// Enters "Pink Noise" in the user's music folder, making it if needed; if
// that cannot be made, a folder of the program's own under the user's data
// folder; failing both, stays where it is. Never fails the program.
void enter_desktop_folder(void);
