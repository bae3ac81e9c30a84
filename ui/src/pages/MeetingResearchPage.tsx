import { SectionFrame } from '../shell/SectionFrame';

export default function MeetingResearchPage() {
  return <SectionFrame title="会议与教研" />;
}
