// Installer template expander (brand keywords, vendor conditionals) and the template file fixer.
#pragma once
#include <cstdint>

// Expands the keyword and span tables over text (len characters) with the values of branding_buffer; 0 ok, 1 failure.
int expand_template_keywords(const char* text, int len, char** out, uint32_t* out_size);

// Rewrites the template in place: CR LF to LF, expand, wrap at 75 columns; 0 ok, -1 failure.
int fix_template_file(const char* path);
