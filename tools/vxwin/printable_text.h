#pragma once

#include <string>
#include <string_view>

// Window titles and class names are chosen by whoever made the window, any local user
// among them: printed raw, a title could move the cursor, rewrite earlier lines or retitle
// the terminal, and a tab or line feed would shift the columns of the listing.
namespace vx::vxwin {

// The text with every byte that is not printable, well-formed UTF-8 written as an escape:
// \\ for a backslash, \t \n \r, and \xNN for other control characters (C0, DEL and the C1
// range U+0080..U+009F) and for bytes that are not part of a valid UTF-8 sequence.
std::string PrintableText(std::string_view text);

}  // namespace vx::vxwin
