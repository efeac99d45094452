// The shortest-path search that picks the covers of one part of the new file from its
// seeds, by the cost model. Internal to the sadelta library.
#pragma once

#include <vector>

#include "engine/sadelta/cost_model.h"
#include "engine/sadelta/cover_finder.h"
#include "engine/sadelta/file_pair.h"
#include "engine/sadelta/seed_finder.h"

namespace lumvex::sadelta {

// The cheapest encoding the search finds of files.begin() to files.end(), as its covers
// sorted by new_pos. At every byte it keeps the cheapest encoding ending in each of a few
// candidate diagonals (fed by `seeds`, sorted by new_pos) or in stored bytes.
std::vector<Cover> SearchCovers(const FilePair& files, const std::vector<Seed>& seeds,
                                const CostModel& model);

}  // namespace lumvex::sadelta
