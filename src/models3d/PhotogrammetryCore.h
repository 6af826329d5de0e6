#pragma once

// models3d: 3D models from photos: the job service with the server (ModelService.h) and, in
// this file, the worker's geometry core, headless. Includes server/, core/, platform/ (image,
// process) and async/ only. The core reads the photogrammetry engine's model file (OBJ + MTL +
// JPEG/PNG texture), fits the engine's frame onto the job's world frame from the camera positions,
// places, trims and cuts the model against the job's figure, and writes it as a "Q3D2" mesh with a
// JPEG texture. The run from a job's photos to that result drives a photogrammetry engine. No GTK,
// no state shared with the rest of the program: every call works on its arguments.

#include "models3d/Alignment.h"
#include "models3d/Failure.h"
#include "models3d/Mesh.h"
#include "models3d/MeshEncoder.h"
#include "models3d/ModelReader.h"
#include "models3d/PhotoLoader.h"
#include "models3d/PhotogrammetryEngine.h"
#include "models3d/PhotogrammetryRun.h"
#include "models3d/PostProcess.h"
#include "models3d/TextureExport.h"
