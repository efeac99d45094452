// File identities compared.
#include "io/io.h"

namespace lumvex::io {

bool FileIdentity::SameContentAs(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified_ns == other.modified_ns;
}

}  // namespace lumvex::io
