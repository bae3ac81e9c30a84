import { SectionFrame } from '../shell/SectionFrame';

export default function TodayPage() {
  return <SectionFrame title="今日" />;
}
