// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace morvane {

// Which way the calibration block travels, and so which image is copied whole.
enum class TransferDirection {
    From72PlusTo72,  // base: the 7.2 image; block from the 7.2+ image
    From72To72Plus,  // base: the 7.2+ image; block from the 7.2 image
};

}  // namespace morvane
