#pragma once

namespace nivelux {

// How many of a run's `cores` one of its `jobs` takes for a photo of `megapixels` (0 when its
// size is not known before it is decoded): the jobs' share of the cores, and more for a large
// photo, whose row passes spread well over several cores while each photo in flight holds about
// 16 MB per megapixel; fewer, wider jobs then keep fewer photos in memory at about the same
// speed, as long as two jobs are left to overlap one's decoding and encoding with the other's
// transforms. The count divides the cores into equal shares, so no core is left over that no job
// could take.
int threads_for_photo(double megapixels, int cores, int jobs);

}  // namespace nivelux
