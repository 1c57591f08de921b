// Data files built into the program (see data/).
#pragma once

namespace backend::embedded {
extern const char *const china_json;     // the region tree: provinces, cities, districts
extern const char *const agreement_html; // the user agreement, document 3
} // namespace backend::embedded
