import React from 'react';
import { EmptyPane } from './EmptyPane.jsx';

export function ActivityPane() {
  return <EmptyPane title="Activity" />;
}
