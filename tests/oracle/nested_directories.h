// A disk of directories nested one in the other, as deep as a test asks: made blank by
// mkfs.fat, the directories written straight into its bytes. Making them with mtools (or
// any tool that walks each new path from the root) would take time growing with the square
// of the depth.
#pragma once

#include <string>

namespace oracle {

// Makes `image` a FAT disk of `kilobytes` with `fat_bits` (12 or 16) and `depth` directories
// D\D\D...; each directory takes one cluster. False when mkfs.fat fails or the disk has too
// few clusters.
bool MakeNestedDirectories(const std::string& image, int fat_bits, unsigned kilobytes,
                           unsigned depth);

}  // namespace oracle
