// Big5 (code page 950) for libxml2 on Windows, whose libxml2 is built without iconv and
// so reads only UTF-8, UTF-16, ISO-8859-x and ASCII by itself. The game's files may be
// written in Big5 and say so in their XML declaration.
#pragma once

namespace lumvex::xml {

#ifdef _WIN32
// Registers with libxml2 the encoding handler for "Big5" (in any case) and "CP950",
// converting to and from UTF-8 with Windows' code page 950. Call once, after
// xmlInitParser.
void RegisterBig5Handler();
#else
// Elsewhere libxml2 reads Big5 through iconv.
inline void RegisterBig5Handler() {}
#endif

}  // namespace lumvex::xml
