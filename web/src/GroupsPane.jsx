import React from 'react';
import { EmptyPane } from './EmptyPane.jsx';

export function GroupsPane() {
  return <EmptyPane title="Groups" />;
}
