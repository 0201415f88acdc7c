import React from 'react';
import { EmptyPane } from '../../widgets/EmptyPane.jsx';

export function GroupsPane() {
  return <EmptyPane title="Groups" />;
}
