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

/* Identity cards: front and back are base64 JPEG/PNG without a data-URL prefix. */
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

/* Shapefiles. */
MORVEK_API const char *read_shp(const char *szFilePath, int32_t nEpsg);
MORVEK_API const char *clip_shp(const char *szShpFile, const char *szClipPolygon, bool bFixInvalid);
MORVEK_API const char *join_polygon(const char *szFilePath, const char *szClipper,
                                    const char *szExistsPolygon, bool bFixInvalid);
MORVEK_API const char *merge_shp_file(const char *szSrcFile, const char *szMergeFile,
                                      const char *szClipper, bool bFixInvalid, bool bSplitMultiPolygon);
MORVEK_API void add_proj_search_path(const char *szPath);

/* Polygon operations. */
MORVEK_API const char *line_split_polygon(const char *szSplitLine, const char *szMultiPolygon);
MORVEK_API const char *line_split_polygon_with_attributes(const char *szSplitLine, const char *szMultiPolygon);
MORVEK_API const char *merge_polygon(const char *szPolygon1, const char *szPolygon2, double dTolerance);
MORVEK_API const char *merge_multi_polygon(const char *szPolygon1, double dTolerance);
MORVEK_API const char *buffer_square(const char *szGeometry, double dDistance);
MORVEK_API const char *buffer_round(const char *szGeometry, double dDistance, int32_t nQuadSegs);
MORVEK_API const char *polygon_hole(const char *szPolygon1, const char *szPolygon2);
MORVEK_API const char *polygon_hole_line_square(const char *szPolygon, const char *szLine, int32_t width);
MORVEK_API const char *polygon_hole_line_round(const char *szPolygon, const char *szLine, int32_t width,
                                               int32_t nQuadSegs);
MORVEK_API const char *polygon_hole_with_attributes(const char *szBeHoled, const char *szHoler);
MORVEK_API const char *intersection(const char *szGeometry1, const char *szGeometry2);
MORVEK_API const char *fill_hold_around(const char *szGeometry, double dTolerance);
MORVEK_API const char *check_and_fix_overlapped(const char *szGeometries, bool bFix, double dFixAreaThreshold);
MORVEK_API const char *check_and_fix_blank(const char *szGeometries, bool bFix, double dFixAreaThreshold,
                                           double dTolerance);

/* Public-key encryption. */
/* RSA-OAEP (SHA-256, MGF1 SHA-256) under the PEM key szPubkeyFile, or backend.publicKeyFile when
   it is "": szData cut into chunks of at most k-66 bytes (k = modulus bytes), the base64 of the
   k-byte chunk ciphertexts concatenated in order; "" on failure. */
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
   {z}/{x}/{y}.webp|.png, or a template with {z} {x} {y}); writes only an absolute *.png path in an
   existing folder; true when written. */
MORVEK_API bool geo_to_image(const char *szGeoJson, int32_t nWidth, int32_t nHeight, int32_t nOffset,
                             int32_t nScale, const char *szPath, bool nTile, const char *szTilesPath);

#ifdef __cplusplus
}
#endif

#endif /* MORVEK_H */
