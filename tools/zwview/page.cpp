// The viewer's page (page.html, turned into a string literal at build time).
#include "zwview.h"

namespace zwview {

const char PAGE_HTML[] =
#include "page.inc"
    ;

}  // namespace zwview
