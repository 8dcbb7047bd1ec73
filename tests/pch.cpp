// The test programs' precompiled headers are made through this file's
// targets (tests/CMakeLists.txt); it has nothing of its own.
