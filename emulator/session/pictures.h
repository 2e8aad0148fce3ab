// Pictures of the last frame the host drew (frame_record.h), through the
// offscreen renderer (libs/render): from the race camera, or the course's
// plan from above.  Only the Linux build makes them (Mesa's OSMesa).
#pragma once

#include <string>

enum class PictureView { Camera, Top };

inline constexpr int kPictureWidth = 1024;
inline constexpr int kPictureHeight = 768;

// Writes the picture as PNG at `path`; false with the reason in `error`.
bool WriteFramePicture(const std::string& path, PictureView view, int width, int height, std::string& error);

// "camera" or "top".
const char* PictureViewName(PictureView view);
