import { useEffect, useState } from 'react';
import { listen } from '../shell/bridge';

// The pet window until its page arrives: it shows what the main window last reported.
export function PetApp() {
  const [activity, setActivity] = useState<string>('');

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen<{ focused: boolean }>('pet://main-activity', (e) => setActivity(JSON.stringify(e.payload)))
      .then((fn) => {
        // A registration that completes after the view has gone is released at once.
        if (gone) fn();
        else unlisten = fn;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  return (
    <div style={{ padding: 12, fontFamily: "'Segoe UI', 'Microsoft YaHei UI', sans-serif" }}>
      <p data-testid="pet-ready">桌面宠物</p>
      <p data-testid="main-activity">{activity}</p>
    </div>
  );
}
