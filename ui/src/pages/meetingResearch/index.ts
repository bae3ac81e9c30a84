// What other pages use of the meeting records: the viewer (search, recycle bin) and the
// record shape.
export { MeetingRecordViewer, type MeetingRecordViewerProps } from './MeetingRecordViewer';
export type { MeetingAttachment, MeetingRecord, MeetingRecordType } from './meetingModel';
