/*
 * Loads images from a zip archive linked into the program. ReadEntry finds one entry and copies it
 * into memory, and the public loaders decode those bytes as PNG or ICO into a bitmap, an icon or a
 * bundle of every ICO image. Toolkit logging is silenced while they run, so a missing or broken
 * entry only gives a null or empty result.
 */
#include "app/gui/embedded_images.h"

#include <memory>

#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

#include "images/embedded_images_data.h"

const char* const EmbeddedSmallLogoName = "../images/Orvane_Small.png";
const char* const EmbeddedIconName = "../images/Orvane.ico";

namespace {

// Reads the whole entry into memory: the zip stream cannot seek, and the ICO handler needs to.
bool ReadEntry(const wxString& entryName, wxMemoryOutputStream& out) {
    size_t size = 0;
    const unsigned char* data = OrvaneEmbeddedImagesZip(&size);
    if (!data || size == 0) return false;
    wxMemoryInputStream memory(data, size);
    wxZipInputStream zip(memory);
    // Both names are compared in their internal form with Unix separators, so "../images/..."
    // matches as stored; the scan stops at the first match.
    const wxString wanted = wxZipEntry::GetInternalName(entryName, wxPATH_UNIX);
    for (;;) {
        std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
        if (!entry) return false;
        if (entry->GetInternalName() != wanted) continue;
        if (!zip.OpenEntry(*entry)) return false;
        zip.Read(out);
        // Reaching the end of the entry counts as success; any other stream error fails the read.
        return zip.GetLastError() == wxSTREAM_EOF || zip.GetLastError() == wxSTREAM_NO_ERROR;
    }
}

bool IsIcoName(const wxString& entryName) {
    return entryName.EndsWith(".ico");
}

} // namespace

wxBitmap LoadEmbeddedBitmap(const wxString& entryName) {
    wxLogNull quiet;
    wxMemoryOutputStream bytes;
    if (!ReadEntry(entryName, bytes)) return wxNullBitmap;
    wxMemoryInputStream in(bytes);
    wxImage image;
    if (!image.LoadFile(in, IsIcoName(entryName) ? wxBITMAP_TYPE_ICO : wxBITMAP_TYPE_PNG) || !image.IsOk())
        return wxNullBitmap;
    return wxBitmap(image);
}

wxBitmap LoadEmbeddedBitmapForScale(const wxString& entryName, double scale) {
    wxString base;
    if (scale > 1.0 && entryName.EndsWith(".png", &base)) {
        const wxBitmap doubled = LoadEmbeddedBitmap(base + "@2x.png");
        if (doubled.IsOk()) {
            wxBitmap scaled(doubled.ConvertToImage(), wxBITMAP_SCREEN_DEPTH, 2.0);
            if (scaled.IsOk()) return scaled;
        }
    }
    return LoadEmbeddedBitmap(entryName);
}

wxIcon LoadEmbeddedIcon(const wxString& entryName) {
    const wxBitmap bitmap = LoadEmbeddedBitmap(entryName);
    if (!bitmap.IsOk()) return wxNullIcon;
    wxIcon icon;
    icon.CopyFromBitmap(bitmap);
    return icon;
}

wxIconBundle LoadEmbeddedIconBundle(const wxString& entryName) {
    wxLogNull quiet;
    wxIconBundle bundle;
    wxMemoryOutputStream bytes;
    if (!IsIcoName(entryName) || !ReadEntry(entryName, bytes)) return bundle;
    wxMemoryInputStream in(bytes);
    const int count = wxImage::GetImageCount(in, wxBITMAP_TYPE_ICO);
    for (int i = 0; i < count; ++i) {
        // GetImageCount and each LoadFile read from the stream, so it is rewound before image i is
        // decoded; an image that fails is skipped.
        in.SeekI(0);
        wxImage image;
        if (!image.LoadFile(in, wxBITMAP_TYPE_ICO, i) || !image.IsOk()) continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
}
