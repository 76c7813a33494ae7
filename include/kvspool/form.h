/* The records the form module receives: the geometry of a paper and the
   form parameters of a job. Both are fixed byte layouts on every target
   (they hold no pointers); every byte that no field names is 0. Lengths are
   in tenths of a millimetre. */
#ifndef KVSPOOL_FORM_H
#define KVSPOOL_FORM_H

#include "kvspool/modules.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PaperGeometry {
    uint16_t width;           /* 0: paper width */
    uint16_t height;          /* 2: paper height */
    uint16_t printableWidth;  /* 4 */
    uint16_t printableHeight; /* 6 */
    uint16_t paperId;         /* 8 */
    uint16_t reserved10;      /* 10: 0 */
    uint32_t reserved12;      /* 12: 0 */
} PaperGeometry;

struct FormParameters {
    uint16_t orientation;      /* 0: 1 portrait as the settings give it, else 2 */
    uint16_t reserved2;        /* 2 */
    PaperGeometry pagePaper;   /* 4 */
    uint16_t pagesPerSheet;    /* 20: 2 or 4 with layout on, else 0 */
    uint16_t reserved22;       /* 22 */
    uint16_t scalingPercent;   /* 24 */
    uint16_t reserved26;       /* 26 */
    PaperGeometry secondPaper; /* 28 */
    uint16_t formValue;        /* 44: the settings' form value */
    uint16_t constant46;       /* 46: always 2 */
    uint16_t formKindCode;     /* 48: 1 for form kind 2, else 2 */
    uint16_t formParameter;    /* 50: the settings' form parameter */
    uint16_t modelId;          /* 52 */
    uint16_t formMode;         /* 54 */
};

KV_STATIC_ASSERT(sizeof(PaperGeometry) == 16, "PaperGeometry is 16 bytes");
KV_STATIC_ASSERT(offsetof(PaperGeometry, paperId) == 8, "paper id at 8");
KV_STATIC_ASSERT(offsetof(PaperGeometry, reserved12) == 12, "reserved word at 12");
KV_STATIC_ASSERT(sizeof(FormParameters) == 56, "FormParameters is 56 bytes");
KV_STATIC_ASSERT(offsetof(FormParameters, pagePaper) == 4, "page paper at 4");
KV_STATIC_ASSERT(offsetof(FormParameters, pagesPerSheet) == 20, "pages per sheet at 20");
KV_STATIC_ASSERT(offsetof(FormParameters, scalingPercent) == 24, "scaling at 24");
KV_STATIC_ASSERT(offsetof(FormParameters, secondPaper) == 28, "second paper at 28");
KV_STATIC_ASSERT(offsetof(FormParameters, formValue) == 44, "form value at 44");
KV_STATIC_ASSERT(offsetof(FormParameters, constant46) == 46, "constant at 46");
KV_STATIC_ASSERT(offsetof(FormParameters, formKindCode) == 48, "form kind code at 48");
KV_STATIC_ASSERT(offsetof(FormParameters, formParameter) == 50, "form parameter at 50");
KV_STATIC_ASSERT(offsetof(FormParameters, modelId) == 52, "model id at 52");
KV_STATIC_ASSERT(offsetof(FormParameters, formMode) == 54, "form mode at 54");

#ifdef __cplusplus
}
#endif

#endif
