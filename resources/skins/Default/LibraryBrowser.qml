import QtQuick 2.15
import Zorlet 1.0

// The library's browser (location tree and song table), in a file of its own
// so that the library panel loads wherever the "Browser" type is missing
// (tools and tests that host the skin without the library): the panel's
// search and switches stay, the browser area stays empty.
Browser {
    objectName: "Browser"
}
