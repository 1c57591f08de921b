/*
 * morvek: identity cards, object-store transfer, shapefiles, polygon operations,
 * public-key encryption, map scale and map-sheet number, behind one C interface.
 *
 * Conventions for every entry point:
 * - Text parameters are NUL-terminated UTF-8 owned by the caller, valid during the call.
 * - A returned text is non-null NUL-terminated UTF-8 owned by the library (download_file
 *   alone returns NULL on failure, see there); it stays
 *   valid on the calling thread until that thread's next call into the library.
 *   Callers copy it at once and never free it.
 * - Every entry point may run on several threads at once, the same one included.
 * - Bad input never crashes: it gives "" (text), false (bool) or NaN (double), and
 *   one diagnostic line through the library's log.
 * - Geometry is GeoJSON text in WGS84 longitude/latitude.
 */
#ifndef MORVEK_H
#define MORVEK_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#define MORVEK_API __declspec(dllexport)
#else
#define MORVEK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Identity cards: front and back are base64 JPEG/PNG without a data-URL prefix, at most
   8000 pixels a side and at most three times as long as wide. */
/* [{"Name":…,"IdNum":…}] read from the portrait side (the other side is tried too), the
   number's MOD 11-2 check character valid; "" when nothing is recognised. */
MORVEK_API const char *id_card_ocr(const char *szBase64Front, const char *szBase64Back);

/* Object store (settings objectStore.*). Object names: "/"-separated, no leading "/", no empty,
   "." or ".." segment, no "\\" or control character; anything else is refused. */
/* PUT of the base64-decoded content; true once stored, false when refused, unreachable
   (bounded by objectStore.timeoutSeconds) or the content is not base64. */
MORVEK_API bool upload_file(const char *szObjectName, const char *szFileContent);
/* DELETE; true when the object no longer exists (deleted, or already absent). */
MORVEK_API bool delete_file(const char *szObjectName);
/* The object's bytes as base64 ("" for an empty object). Unlike every other text entry
   point it returns NULL on failure (missing object, store unreachable, bad name, or a
   szFilePath other than ""), so a failed download is never taken for an empty file. */
MORVEK_API const char *download_file(const char *szObjectName, const char *szFilePath);

/* Shapefiles and polygon operations.
 * - GeoJSON input may be a Geometry, a Feature or a FeatureCollection (2D; a third
 *   coordinate is dropped), nested at most 64 levels (every JSON input is); planar
 *   coordinates beyond +-1e8 m and lengths (distances, tolerances) beyond 1e7 m give "";
 *   output is a FeatureCollection whose polygon rings follow the right-hand rule and
 *   whose every geometry is valid. A result with nothing in it is a FeatureCollection
 *   without features; "" always means failure (logged).
 * - Lengths are metres and areas square metres; longitude/latitude input is measured in a
 *   transverse Mercator frame centred on it, input outside the longitude/latitude range
 *   is taken as planar metres already. Invalid polygons are repaired (make-valid) first.
 * - Wrong geometry kinds, malformed GeoJSON, or an input with no geometry where one is
 *   needed (an empty collection) give "". Only the *_with_attributes operations, the
 *   shapefile readers and the check_and_fix_* reports carry properties; the others write {}.
 * - Shapefiles: local .shp paths only (no GDAL virtual file systems). The .dbf is decoded
 *   by its .cpg, else its language byte, else as UTF-8 when valid, else as GBK. Features
 *   come in WGS84 longitude/latitude, transformed from the .prj; a shapefile without .prj
 *   is WGS84 when its extent lies in that range, else its system is unknown.
 */

/* The shapefile's features as a FeatureCollection in EPSG:nEpsg (longitude first; a
 * "crs" member names any code but 4326; 4236 is EPSG's Hu Tzu Shan 1950, as PROJ has it),
 * 0 for the coordinates as stored; attributes as properties; "" for a missing file or a
 * code PROJ does not know. An unknown source system leaves coordinates as stored. */
MORVEK_API const char *read_shp(const char *szFilePath, int32_t nEpsg);
/* The shapefile's features cut by the union of the clip polygons (clipped in the
 * shapefile's own system, then WGS84), attributes kept; parts of lower dimension than the
 * feature are dropped. Invalid features are left out, or repaired when bFixInvalid. */
MORVEK_API const char *clip_shp(const char *szShpFile, const char *szClipPolygon, bool bFixInvalid);
/* The existing polygons (as given, properties kept) followed by the polygon shapefile's
 * features clipped as by clip_shp, minus the area the existing polygons already cover. */
MORVEK_API const char *join_polygon(const char *szFilePath, const char *szClipper,
                                    const char *szExistsPolygon, bool bFixInvalid);
/* Both polygon shapefiles clipped as by clip_shp: the source's features, then the merged
 * file's minus the area the source's cover; with bSplitMultiPolygon every multi-polygon
 * becomes one feature per polygon, attributes repeated. */
MORVEK_API const char *merge_shp_file(const char *szSrcFile, const char *szMergeFile,
                                      const char *szClipper, bool bFixInvalid, bool bSplitMultiPolygon);
/* Appends an existing folder to PROJ's resource search path (after the folders already
 * searched, once) for every later call on every thread; other input is logged and ignored. */
MORVEK_API void add_proj_search_path(const char *szPath);

/* Every polygon of szMultiPolygon cut along the line(s) of szSplitLine into its pieces,
 * one Polygon feature each; a polygon the lines do not cut comes back whole. */
MORVEK_API const char *line_split_polygon(const char *szSplitLine, const char *szMultiPolygon);
/* As line_split_polygon; each piece carries the properties of the feature it came from. */
MORVEK_API const char *line_split_polygon_with_attributes(const char *szSplitLine, const char *szMultiPolygon);
/* One feature: the union of all polygons of both inputs, the second's vertices first
 * snapped to the first's within dTolerance metres (>= 0). */
MORVEK_API const char *merge_polygon(const char *szPolygon1, const char *szPolygon2, double dTolerance);
/* One feature: the union of all polygons of the input, each snapped to the union so far
 * within dTolerance metres (>= 0). */
MORVEK_API const char *merge_multi_polygon(const char *szPolygon1, double dTolerance);
/* Each feature of any kind buffered by dDistance metres (negative shrinks polygons) with
 * square ends and mitred corners; features buffered away are left out. */
MORVEK_API const char *buffer_square(const char *szGeometry, double dDistance);
/* As buffer_square with round ends and corners of nQuadSegs (1..1000) segments per
 * quarter circle; "" when vertices x nQuadSegs exceeds 4,000,000. */
MORVEK_API const char *buffer_round(const char *szGeometry, double dDistance, int32_t nQuadSegs);
/* Each polygon feature of szPolygon1 minus the union of the polygons of szPolygon2 (a
 * hole when it lies inside); features cut away entirely are left out. */
MORVEK_API const char *polygon_hole(const char *szPolygon1, const char *szPolygon2);
/* Each polygon feature minus a corridor `width` metres wide (> 0) along the line(s),
 * square ends and mitred bends; features cut away entirely are left out. */
MORVEK_API const char *polygon_hole_line_square(const char *szPolygon, const char *szLine, int32_t width);
/* As polygon_hole_line_square with round ends and bends of nQuadSegs (1..1000) segments
 * per quarter circle. */
MORVEK_API const char *polygon_hole_line_round(const char *szPolygon, const char *szLine, int32_t width,
                                               int32_t nQuadSegs);
/* As polygon_hole; each remaining feature keeps the properties of the be-holed feature. */
MORVEK_API const char *polygon_hole_with_attributes(const char *szBeHoled, const char *szHoler);
/* One feature: the common part of the two inputs' unions, only its parts of the lower of
 * the two inputs' dimensions (polygons meeting on an edge give no feature). */
MORVEK_API const char *intersection(const char *szGeometry1, const char *szGeometry2);
/* Each polygon feature with its holes smaller than dTolerance square metres (>= 0) filled. */
MORVEK_API const char *fill_hold_around(const char *szGeometry, double dTolerance);
/* The input polygons (index for index, properties kept) and "overlaps": a FeatureCollection
 * of every pairwise overlap larger than dFixAreaThreshold square metres, properties
 * {first, second, area}; with bFix each such overlap is removed from the later feature
 * (a feature removed entirely gets a null geometry). */
MORVEK_API const char *check_and_fix_overlapped(const char *szGeometries, bool bFix, double dFixAreaThreshold);
/* The input polygons (index for index, properties kept) and "blanks": a FeatureCollection
 * of the gaps between two or more of them larger than dFixAreaThreshold square metres
 * (enclosed holes of their union, and open gaps narrower than 2 x dTolerance metres),
 * properties {area, neighbours[, filledInto]}; with bFix each gap is added to the
 * neighbour with which it shares the longest border. */
MORVEK_API const char *check_and_fix_blank(const char *szGeometries, bool bFix, double dFixAreaThreshold,
                                           double dTolerance);

/* Public-key encryption. */
/* RSA-OAEP (SHA-256, MGF1 SHA-256) under the PEM key szPubkeyFile (a regular file of at most
   64 KiB), or backend.publicKeyFile when it is "": szData cut into chunks of at most k-66 bytes
   (k = modulus bytes), the base64 of the k-byte chunk ciphertexts concatenated in order; "" on
   failure. */
MORVEK_API const char *pub_encrypt(const char *szData, const char *szPubkeyFile);

/* Map scale, map-sheet number and map images. */
/* Scale denominator fitting the geodesic extent (metres; points included) onto
   (size - 2*offset) pixels at 96 dpi in the tighter direction; 0 when degenerate, NaN for bad input. */
MORVEK_API double geometry_range_to_scale(const char *szGeoJson, int32_t nWidth, int32_t nHeight, int32_t nOffset);
/* Sheet of the basic-scale series at the smallest series scale at or above 1:nScale (500 …
   1,000,000), e.g. "J50", "J50G015010", "J50J01800109"; an edge belongs to the sheet north/east of
   it; "" outside 0°–88°N, 180°W–180°E or above 1:1,000,000. */
MORVEK_API const char *coordinates_to_sheet_number_new(int32_t nScale, double dLongitude, double dLatitude);
/* Draws the GeoJSON centred on a white nWidth x nHeight PNG at 1:nScale (96 dpi, Web Mercator;
   nScale <= 0 fits it inside nOffset), over the XYZ tiles of szTilesPath when nTile (a folder of
   {z}/{x}/{y}.webp|.png, or a template with {z} {x} {y}; tiles over 4096 pixels a side are left
   out); writes only an absolute *.png path in an existing folder; true when written. */
MORVEK_API bool geo_to_image(const char *szGeoJson, int32_t nWidth, int32_t nHeight, int32_t nOffset,
                             int32_t nScale, const char *szPath, bool nTile, const char *szTilesPath);

#ifdef __cplusplus
}
#endif

#endif /* MORVEK_H */
