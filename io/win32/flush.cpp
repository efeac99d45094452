// Whether one syncfs may stand in for many fsyncs (flush.h), on Windows: never. Windows
// flushes a whole volume only for an administrator (FlushFileBuffers on the volume), and
// io::Syncfs has no call there; every file and folder is flushed by itself.
#include "io/flush.h"

namespace lumvex::io {

bool FlushesWholeFileSystem(int) {
    return false;
}

void SetFlushForTesting(FlushForTesting) {
    // Nothing to choose: only file-by-file flushing exists here.
}

}  // namespace lumvex::io
