// libFuzzer target: the package's patch list (PatchVerList.XML) as the patcher reads it,
// through LoadPatchVerList, which loads from a path: each input is written to one
// scratch file first.
#include <cstddef>
#include <cstdint>

#include "catalog/catalog.h"
#include "fuzz/scratch_file.h"
#include "xmlfiles/xmlfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const lumvex::fuzz::ScratchFile file;
    file.Write(data, size);
    lumvex::CPatchVerInfo info;
    lumvex::LoadPatchVerList(info, file.path(), u"patch");
    return 0;
}
