#ifndef TAVRIK_VERSION_H_
#define TAVRIK_VERSION_H_

// The release named by the build (the project version in CMakeLists.txt).
inline constexpr const char* tavrik_version = TAVRIK_VERSION_TEXT;

#endif  // TAVRIK_VERSION_H_
