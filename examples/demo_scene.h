// The demo host's drawn scene, for a run without input: six colour frames
// of an unevenly lit board on which handwriting appears stroke by stroke
// while a person-sized figure walks past it.
#ifndef TAVROLA_DEMO_SCENE_H
#define TAVROLA_DEMO_SCENE_H

#include <filesystem>
#include <vector>

#include "demo_image.h"

namespace demo {

// The scene's frames, 320 x 240 RGB; the same every time.
std::vector<Image> make_scene();

// Writes the scene's frames as folder/scene_K.ppm (--write-scene), and says so.
void write_scene(const std::filesystem::path& folder);

}  // namespace demo

#endif
