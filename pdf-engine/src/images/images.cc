// The image library's sources join this target as they are written; an empty
// translation unit keeps the archive valid until then.
namespace vostrel::pdf::images_detail {}
