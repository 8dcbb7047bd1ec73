// The program's icon (dist/km7tl.svg, the one installed into the icon
// theme), drawn from the embedded resource at the usual icon sizes.
#pragma once

#include <QIcon>

// Null only when the resource is missing from the program.
QIcon ProgramIcon();
