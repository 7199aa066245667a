// The image tree of a DVD-Video disc: an empty AUDIO_TS and a VIDEO_TS whose files lie in
// DVD-Video order at the sectors their IFOs record.
//
// Players find the title sets and their VOBs by sector: VIDEO_TS.IFO records where its menu
// VOB, its backup and every title set start, and each VTS_nn_0.IFO where its menu VOB, its
// title VOBs and its backup start, all relative to the IFO's own first sector. An authoring
// tool may leave gaps that the disc has to keep. The files therefore go into the tree in the
// order VIDEO_TS.IFO, .VOB, .BUP, then per title set its IFO, its VOBs in number order and its
// BUP, and each file gets the zero sectors before it (TFileEntry::GapBefore) that put it where
// its IFO says. Other files of the folder are not written.
#pragma once

#include <string>

#include "engine/image/ImageModel.h"

namespace kav {

struct TVideoDvdResult {
    bool Ok = false;
    std::u16string Problem;  // what is wrong with the folder, when not Ok
};

// Adds "\AUDIO_TS" and "\VIDEO_TS" to the tree (root) and the files of the source folder
// VideoTsPath (a native path naming the VIDEO_TS folder itself) laid out as above.
// The tree is left unchanged apart from the two folders when the folder is refused: no
// VIDEO_TS.IFO, an IFO that is not one or cannot be read, or files larger than the room
// their IFOs give them.
TVideoDvdResult InsertVideoDvd(TCDFiles& cd, const std::u16string& VideoTsPath);

}  // namespace kav
