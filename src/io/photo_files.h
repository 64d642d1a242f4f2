#pragma once

// The door to photo files, for every part of the program above io: what it may ask of the rooms
// behind it (raster, dicom, metadata), besides the door's own headers beside this one. Nothing
// above io includes a room's header itself.

#include "io/common/photo_types.h"
#include "io/declared_size.h"
#include "io/dicom/dicom_directory.h"
#include "io/dicom/dicom_file.h"
#include "io/dicom/own_dicom_output.h"
#include "io/dicom/read_dicom.h"
#include "io/dicom/write_dicom.h"
#include "io/image_file_writer.h"
#include "io/metadata/photo_metadata.h"
#include "io/open_failure.h"
#include "io/photo.h"
#include "io/raster/encodable_formats.h"
#include "io/raster/format_capacity.h"
#include "io/raster/image_extensions.h"
#include "io/raster/jpeg_cut_short.h"
#include "io/raster/opencv_temp_folder.h"
#include "io/raster/picture_for_format.h"
#include "io/read_image.h"
#include "io/save_name.h"
