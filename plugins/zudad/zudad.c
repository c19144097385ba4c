/* ZUDAD over libpng: PNG files decoded to BGRA. PRELOAD decodes the whole
 * picture into the calling thread's own state, so that several threads can
 * decode at once; LOAD copies it out, END frees it. */
#include "zudad.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

/* One decoded picture; pixels comes from malloc in decode and is released only by ZUDAD_END. */
typedef struct {
    uint8_t* pixels; /* width x 4 bytes a row, B, G, R, A */
    int32_t width;
    int32_t height;
} Picture;

/* Each thread keeps its own picture: PRELOAD replaces it, LOAD reads it any number of times, and
   END frees it. */
static _Thread_local Picture current;

typedef struct {
    const uint8_t* data;
    size_t size;
    size_t position;
} Reader;

static void readBytes(png_structp png, png_bytep out, png_size_t count)
{
    Reader* r = (Reader*)png_get_io_ptr(png);
    /* Compared against what remains, so position + count cannot overflow; png_error leaves through
       quietError and never returns here. */
    if (count > r->size - r->position) png_error(png, "truncated");
    memcpy(out, r->data + r->position, count);
    r->position += count;
}

static void quietWarning(png_structp png, png_const_charp message)
{
    (void)png;
    (void)message;
}

/* An error ends the decode through the jump buffer; the engine reports it,
 * so libpng prints nothing. */
static void quietError(png_structp png, png_const_charp message)
{
    (void)message;
    /* Jumps back to the setjmp in decode with a nonzero value, which takes its cleanup branch. */
    png_longjmp(png, 1);
}

KV_PLUGIN_EXPORT int32_t ZUDAD_AbiVersion(void) { return KV_PLUGIN_ABI_VERSION; }

KV_PLUGIN_EXPORT void ZUDAD_END(void)
{
    free(current.pixels);
    current.pixels = NULL;
    current.width = current.height = 0;
}

/* Decodes into `out`; 0, ZUDAD_UNREADABLE or ZUDAD_TOO_LARGE. Only plain C
 * data lives across the setjmp. */
static int32_t decode(const uint8_t* data, uint32_t size, Picture* out, int32_t* noAlpha)
{
    Reader reader = {data, size, 0};
    png_structp png = NULL;
    png_infop info = NULL;
    /* Volatile because these change after setjmp and are read in its handler, where a plain local
       could hold a stale value. */
    png_bytep* volatile rows = NULL;
    uint8_t* volatile pixels = NULL;
    volatile int32_t result = ZUDAD_UNREADABLE;

    /* The eight-byte signature is checked before libpng allocates anything. */
    if (size < 8 || png_sig_cmp((png_const_bytep)data, 0, 8) != 0) return ZUDAD_UNREADABLE;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, quietError, quietWarning);
    if (!png) return ZUDAD_UNREADABLE;
    info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, NULL, NULL);
        return ZUDAD_UNREADABLE;
    }
    /* Every later failure lands here: free of a still-null pointer does nothing, and result stays
       ZUDAD_UNREADABLE unless it was set to ZUDAD_TOO_LARGE first. */
    if (setjmp(png_jmpbuf(png))) {
        free(rows);
        free(pixels);
        png_destroy_read_struct(&png, &info, NULL);
        return result;
    }
    png_set_read_fn(png, &reader, readBytes);
    /* Pictures beyond the engine's limit are refused from the header, before
     * any memory is taken for them. */
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);

    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    if (width == 0 || height == 0) png_error(png, "empty");
    if (width > ZUDAD_MAX_SIDE || height > ZUDAD_MAX_SIDE) {
        result = ZUDAD_TOO_LARGE;
        png_error(png, "too large");
    }
    /* Taken from the file's own color type before any transform, so a palette or gray picture with
       a tRNS chunk counts as having alpha. */
    int hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS);

    /* The transforms end at four 8-bit bytes a pixel. For example, 2-bit gray expands to 8 bits,
       becomes R=G=B, is swapped to B,G,R order and gets an 0xFF filler after it. 16-bit RGBA is
       cut to 8 bits and swapped. */
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    if (!hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    /* Guards the buffer below, which is sized for exactly width x 4 bytes a row. */
    if (png_get_rowbytes(png, info) != (png_size_t)width * 4) png_error(png, "unexpected row layout");

    pixels = (uint8_t*)malloc((size_t)width * height * 4);
    rows = (png_bytep*)malloc(sizeof(png_bytep) * height);
    if (!pixels || !rows) png_error(png, "out of memory");
    /* Row y starts at y x width x 4 in the one block, so rows follow each other with no padding. */
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + (size_t)y * width * 4;
    png_read_image(png, rows);
    png_read_end(png, NULL);

    free(rows);
    png_destroy_read_struct(&png, &info, NULL);
    /* From here the caller's Picture owns pixels; the success path frees only the row pointers. */
    out->pixels = pixels;
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    *noAlpha = hasAlpha ? 0 : 1;
    return ZUDAD_OK;
}

KV_PLUGIN_EXPORT int32_t ZUDAD_PRELOAD(const char* fileName, const uint8_t* data, uint32_t size, int32_t* width,
                                       int32_t* height, int32_t* noAlpha)
{
    (void)fileName;
    /* The previous picture goes first, so after a failed decode LOAD finds none and refuses. */
    ZUDAD_END();
    if (!data || !width || !height || !noAlpha) return ZUDAD_UNREADABLE;
    Picture picture = {NULL, 0, 0};
    int32_t flag = 1;
    int32_t rc = decode(data, size, &picture, &flag);
    if (rc != ZUDAD_OK) return rc;
    current = picture;
    *width = picture.width;
    *height = picture.height;
    *noAlpha = flag;
    return ZUDAD_OK;
}

KV_PLUGIN_EXPORT int32_t ZUDAD_LOAD(uint8_t* destination, int32_t height, int32_t pitch)
{
    /* Copies the first `height` rows, and 0 rows is allowed. pitch is the destination's byte step
       and must fit a row: for width 10 it must be 40 or more, and a pitch of 48 puts row 1 at byte
       48. */
    if (!current.pixels || !destination || height < 0 || height > current.height || pitch < current.width * 4)
        return ZUDAD_UNREADABLE;
    size_t rowBytes = (size_t)current.width * 4;
    for (int32_t y = 0; y < height; ++y) memcpy(destination + (size_t)y * pitch, current.pixels + y * rowBytes, rowBytes);
    return ZUDAD_OK;
}
