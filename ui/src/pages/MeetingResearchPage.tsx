export { default } from './meetingResearch/MeetingResearchPage';
