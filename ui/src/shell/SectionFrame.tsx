// The frame of one section's page: its heading, then whatever the page holds.
import type { ReactNode } from 'react';

export function SectionFrame({ title, subtitle, children }: { title: string; subtitle?: string; children?: ReactNode }) {
  return (
    <section className="section-frame">
      <header className="section-frame__head">
        <h1 className="section-frame__title">{title}</h1>
        {subtitle ? <p className="section-frame__subtitle">{subtitle}</p> : null}
      </header>
      {children}
    </section>
  );
}
