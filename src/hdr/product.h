// Names and version of the product, as the tools print them.
#pragma once

constexpr const char* KORV_MAKER_NAME = "Korvane";
constexpr const char* KORV_PRODUCT_NAME = "Tulm Marrowvale";
constexpr const char* KORV_SHORT_NAME = "tulm";
constexpr const char* KORV_PRODUCT_VERSION = "10.0.1595.57";
