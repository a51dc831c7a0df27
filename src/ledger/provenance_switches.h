#pragma once

// While on (the default) the manifest and recipe blocks are embedded in the iXML of delivered
// files; "confidentialDelivery" turns it off.
extern bool embedProvenanceBlocks;
