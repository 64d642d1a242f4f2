#pragma once

namespace nivelux::orthanc {

// What the plugin keeps in Orthanc's own database, so that an Orthanc stopped at any moment, a
// kill included, comes back knowing what is done. User metadata and global properties from 1024
// up are the plugin's; these are far from the small numbers configurations tend to use. Orthanc's
// "UserMetadata" option can give the metadata names (see the README).
inline constexpr int DERIVED_METADATA = 4500;  // on a source: its derived instance's Orthanc ID
inline constexpr int FAILURE_METADATA = 4501;  // on a source: why it has no derived instance
inline constexpr int PENDING_METADATA = 4502;  // on a source: its derived instance is being stored
inline constexpr int SOURCE_METADATA = 4503;   // on a derived instance: its source's Orthanc ID
inline constexpr int LAST_CHANGE_PROPERTY = 4500;  // every change up to this one is handled

}  // namespace nivelux::orthanc
