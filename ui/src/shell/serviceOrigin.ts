// The origin of the maker's service, fixed when the interface is built; the back end is
// built with the same value (QV_SERVICE_ORIGIN).
export const MAKER_SERVICE_ORIGIN: string = __QV_SERVICE_ORIGIN__;
