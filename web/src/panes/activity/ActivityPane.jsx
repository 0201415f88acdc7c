import React from 'react';
import { EmptyPane } from '../../widgets/EmptyPane.jsx';

export function ActivityPane() {
  return <EmptyPane title="Activity" />;
}
